// A station downloads each chip once per arrival: a chip missing from one
// listing but still on the bus is not new; one that left the bus is.

#include "isptool/app/station_arrivals.h"

#include <gtest/gtest.h>

namespace zyn::isp {
namespace {

api::UsbDevice device(std::uint32_t number, const std::string& path) {
    api::UsbDevice d;
    d.number = number;
    d.path = path;
    return d;
}

std::vector<std::string> paths(const std::vector<api::UsbDevice>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) {
        out.push_back(d.path);
    }
    return out;
}

TEST(StationArrivals, EachChipOncePerArrival) {
    StationArrivals arrivals;
    const std::vector<api::UsbDevice> both{device(1, "/a"), device(2, "/b")};
    EXPECT_EQ(paths(arrivals.fresh(both, {"/a", "/b"})), (std::vector<std::string>{"/a", "/b"}));
    arrivals.done("/a");
    arrivals.done("/b");
    EXPECT_TRUE(arrivals.fresh(both, {"/a", "/b"}).empty());

    // /b missed a scan's answer but stayed on the bus: still done.
    EXPECT_TRUE(arrivals.fresh({device(1, "/a")}, {"/a", "/b"}).empty());
    EXPECT_TRUE(arrivals.fresh(both, {"/a", "/b"}).empty());

    // /b left the bus and came back: new again; /a is still done.
    EXPECT_TRUE(arrivals.fresh({device(1, "/a")}, {"/a"}).empty());
    EXPECT_EQ(paths(arrivals.fresh(both, {"/a", "/b"})), (std::vector<std::string>{"/b"}));
    EXPECT_TRUE(arrivals.isDone("/a"));
    EXPECT_FALSE(arrivals.isDone("/b"));
}

}  // namespace
}  // namespace zyn::isp
