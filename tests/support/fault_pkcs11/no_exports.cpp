// A shared library that loads fine but exports none of the Cryptoki functions.
extern "C" __attribute__((visibility("default"))) int tavrel_not_a_token_module() {
    return 42;
}
