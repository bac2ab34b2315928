// The suite's banner. The author, institution and address lines are set when
// the library is built (see VOSTREL_BANNER_* in CMakeLists.txt).
#include <cstdio>

#include "Vostrel_LiDAR.h"

#ifndef VOSTREL_BANNER_AUTHOR
#error "VOSTREL_BANNER_AUTHOR must be defined by the build"
#endif
#ifndef VOSTREL_BANNER_INSTITUTION
#error "VOSTREL_BANNER_INSTITUTION must be defined by the build"
#endif
#ifndef VOSTREL_BANNER_ADDRESS
#error "VOSTREL_BANNER_ADDRESS must be defined by the build"
#endif

extern "C" void credits(void) {
    printf("\nVostrel LiDAR Utilities");
    printf("\n\nDeveloped and maintained by %s", VOSTREL_BANNER_AUTHOR);
    printf("\n%s", VOSTREL_BANNER_INSTITUTION);
    printf("\n%s", VOSTREL_BANNER_ADDRESS);
    printf("\n\n** No warranty regarding script behavior is given or implied **");
    printf("\n** Acknowledging the author's efforts ensures script updates and availability **\n");
}
