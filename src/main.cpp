#include <cstdio>

#include "app/app_config.h"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::printf("%s %s\n", vorn::kProductName.data(), vorn::kVersion.data());
    return 0;
}
