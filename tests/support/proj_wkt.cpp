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

::testing::AssertionResult wkt_names_epsg(const std::string &wkt, int code) {
    PJ_CONTEXT *ctx = proj_context_create();
    proj_log_level(ctx, PJ_LOG_NONE);
    PJ *got = proj_create(ctx, wkt.c_str());
    PJ *want = proj_create_from_database(ctx, "EPSG", std::to_string(code).c_str(), PJ_CATEGORY_CRS,
                                         0, nullptr);
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    if (got == nullptr || want == nullptr) {
        result = ::testing::AssertionFailure()
                 << (got == nullptr ? "PROJ cannot read the WKT " : "PROJ does not know EPSG:")
                 << (got == nullptr ? wkt : std::to_string(code));
    } else if (!proj_is_equivalent_to(got, want, PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS)) {
        result = ::testing::AssertionFailure() << wkt << " is not EPSG:" << code;
    } else {
        int *confidence = nullptr;
        PJ_OBJ_LIST *found = proj_identify(ctx, got, "EPSG", nullptr, &confidence);
        PJ *best = found != nullptr && proj_list_get_count(found) > 0 ? proj_list_get(ctx, found, 0)
                                                                      : nullptr;
        const char *id = best != nullptr ? proj_get_id_code(best, 0) : nullptr;
        if (id == nullptr || std::to_string(code) != id || confidence[0] != 100)
            result = ::testing::AssertionFailure()
                     << wkt << " is identified as EPSG:" << (id != nullptr ? id : "(none)");
        proj_destroy(best);
        proj_int_list_destroy(confidence);
        proj_list_destroy(found);
    }
    proj_destroy(got);
    proj_destroy(want);
    proj_context_destroy(ctx);
    return result;
}

}  // namespace fixture
