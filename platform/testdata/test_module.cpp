// A small shared object that the module tests load, look into and free.

extern "C" {

__attribute__((visibility("default"))) int TestModuleAdd(int a, int b) { return a + b; }

__attribute__((visibility("default"))) int testModuleValue = 42;
}
