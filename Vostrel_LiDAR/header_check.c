/* Compiled as C11 with every warning on: the public header must stay C. */
#include "Vostrel_LiDAR.h"

int vostrel_header_check_record_size(void) {
    return (int)(sizeof(LAS12Header) + sizeof(LAS12fm3));
}
