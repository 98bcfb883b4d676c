// newModuleDefinition: header with reference count 1 and no type, then name, documentation and methods.
#include "module/module_registration.hpp"

#include <array>
#include <cstring>
#include <limits>

#include "shared/failures.hpp"

namespace tandil {
namespace {

// The largest header of any supported build (free-threaded: 32 bytes).
constexpr std::size_t kLargestHeader = 32;
constexpr std::size_t kDefinitionSlots = 64;
// The free-threaded header keeps a 32-bit thread-local count at this offset;
// the interpreter marks its own static definitions immortal there.
constexpr std::size_t kFreeThreadedLocalCountOffset = 12;
constexpr std::uint32_t kImmortalLocalCount = std::numeric_limits<std::uint32_t>::max();
constexpr PySsize kInitialReferenceCount = 1;

struct DefinitionStorage {
    alignas(alignof(std::max_align_t)) unsigned char bytes[kLargestHeader + sizeof(ModuleDefinitionBody)];
};

// Plain bytes: never destroyed, never moved.
std::array<DefinitionStorage, kDefinitionSlots> definitions{};
std::size_t definitionCount = 0;

void writeHeader(unsigned char* start, const ObjectLayout& layout) {
    if (layout.freeThreaded) {
        std::memcpy(start + kFreeThreadedLocalCountOffset, &kImmortalLocalCount, sizeof kImmortalLocalCount);
        return;
    }
    std::memcpy(start + layout.objectStartOffset, &kInitialReferenceCount, sizeof kInitialReferenceCount);
}

}  // namespace

void* newModuleDefinition(const ObjectLayout& layout, MethodEntry* methods, const char* name,
                          const char* documentation) {
    if (definitionCount == definitions.size()) {
        throw AssertionDefect("tandil cannot be initialised more than " + std::to_string(kDefinitionSlots) +
                              " times in one process");
    }
    unsigned char* start = definitions[definitionCount++].bytes;
    writeHeader(start, layout);
    ModuleDefinitionBody body{};
    body.name = name;
    body.documentation = documentation;
    body.stateSize = kNoModuleState;
    body.methods = methods;
    std::memcpy(start + objectHeaderSize(layout), &body, sizeof body);
    return start;
}

}  // namespace tandil
