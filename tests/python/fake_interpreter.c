/* A stand-in interpreter that exports too little, to see how tandil reports a failed load.
 *
 * Built with -rdynamic so that tandil finds these symbols in the process, as it
 * finds a real interpreter's. With FAKE_VERSION defined it also has
 * Py_GetVersion, returning that text. Prints the error tandil set and whether
 * PyInit_tandil returned a module; exits 0 when the process got that far. */
#include <dlfcn.h>
#include <stdio.h>

typedef struct { long count; } FakeObject;

static FakeObject import_error_class;
FakeObject *PyExc_ImportError = &import_error_class;
static int errors_set = 0;

void *PyTuple_New(long size) { (void)size; return NULL; }
void Py_InitializeEx(int handlers) { (void)handlers; }
int Py_IsInitialized(void) { return 1; }

void PyErr_SetString(FakeObject *type, const char *message) {
    errors_set++;
    printf("%s: %s\n", type == &import_error_class ? "ImportError" : "other", message);
}

#ifdef FAKE_VERSION
const char *Py_GetVersion(void) { return FAKE_VERSION; }
#endif

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    void *library = dlopen(argv[1], RTLD_NOW);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    void *(*init)(void) = (void *(*)(void))dlsym(library, "PyInit_tandil");
    void *module = init();
    printf("module: %s, errors set: %d\n", module == NULL ? "none" : "some", errors_set);
    return 0;
}
