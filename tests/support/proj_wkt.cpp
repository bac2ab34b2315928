// Test support: the WKT of a system by PROJ (see proj_wkt.h).
#include "proj_wkt.h"

#include <gtest/gtest.h>

namespace fixture {

std::string wkt_of(const std::string &definition, PJ_WKT_TYPE type) {
    PJ_CONTEXT *ctx = proj_context_create();
    proj_log_level(ctx, PJ_LOG_NONE);
    PJ *pj = proj_create(ctx, definition.c_str());
    const char *text = pj != nullptr ? proj_as_wkt(ctx, pj, type, nullptr) : nullptr;
    std::string wkt = text != nullptr ? text : "";
    proj_destroy(pj);
    proj_context_destroy(ctx);
    EXPECT_FALSE(wkt.empty()) << "PROJ gives no WKT of " << definition;
    return wkt;
}

}  // namespace fixture
