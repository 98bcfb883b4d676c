/* A program without any Python in it that loads tandil.so and lets the module start the interpreter.
 *
 * usage: embedding_host TANDIL_SO MAJOR SCRIPT [LIBPYTHON]
 * With LIBPYTHON the library is loaded first (globally, but not started), as an
 * embedding application would; without it tandil has to find a library by name.
 * Exit status: 0 when SCRIPT ran without error, 3 when initialisation failed. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

typedef void *(*Init3)(void);
typedef void (*Init2)(void);
typedef void *(*AddModule)(const char *);
typedef int (*AddObject)(void *, const char *, void *);
typedef int (*RunString)(const char *);
typedef void *(*Occurred)(void);
typedef void (*PrintError)(void);

static void *symbol(void *handle, const char *name) {
    void *address = dlsym(handle, name);
    if (address == NULL) {
        fprintf(stderr, "missing %s\n", name);
        exit(2);
    }
    return address;
}

int main(int argc, char **argv) {
    if (argc < 4) return 2;
    if (argc > 4 && dlopen(argv[4], RTLD_NOW | RTLD_GLOBAL) == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    void *module_library = dlopen(argv[1], RTLD_NOW);
    if (module_library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    void *module = NULL;
    if (argv[2][0] == '2') {
        ((Init2)symbol(module_library, "inittandil"))();
    } else {
        module = ((Init3)symbol(module_library, "PyInit_tandil"))();
    }
    /* Only now is there an interpreter whose functions can be looked up. */
    Occurred occurred = (Occurred)dlsym(RTLD_DEFAULT, "PyErr_Occurred");
    if (occurred == NULL || occurred() != NULL || (argv[2][0] != '2' && module == NULL)) {
        if (occurred != NULL && occurred() != NULL) ((PrintError)symbol(RTLD_DEFAULT, "PyErr_Print"))();
        return 3;
    }
    if (module != NULL) {
        void *main_module = ((AddModule)symbol(RTLD_DEFAULT, "PyImport_AddModule"))("__main__");
        ((AddObject)symbol(RTLD_DEFAULT, "PyModule_AddObject"))(main_module, "tandil", module);
    }
    fflush(stdout);
    return ((RunString)symbol(RTLD_DEFAULT, "PyRun_SimpleString"))(argv[3]) == 0 ? 0 : 1;
}
