/* Names one export of each library through the installed headers, so the
   linker has to find both libraries. */
#include <kx375.h>
#include <probix.h>
#include <stdio.h>

int main(void) {
    KX375_HANDLE (*volatile openDevice)(uint32_t) = &KX375OpenDevice;
    int (*volatile openProbe)(void) = &McuCompilerSWD_OpenDevice;
    printf("%d\n", openDevice != NULL && openProbe != NULL);
    return 0;
}
