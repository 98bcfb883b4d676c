// initBinding: finds the interpreter's C API in the process and readies the calling thread.
#pragma once

namespace tandil {

// Resolves the API table (from the process, else from a Python library opened
// by name, starting that interpreter when it is not running) and makes sure
// the calling thread has a current interpreter frame. ValueError with the
// library, symbol or version message on failure.
void initBinding();

bool isBindingInitialised();

// The handle the API is (or is being) resolved from; null before initBinding.
void* bindingHandle();

// Gives a calling thread without any interpreter frame an empty one, on the
// interpreter versions whose thread state has a frame field.
void ensureThreadFrame();

}  // namespace tandil
