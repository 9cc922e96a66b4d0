/*
 * Pins the JSON text that the call, access and board models write, and what two of them accept
 * when read. Writing goes through JsonText and is compared as a whole string, so a renamed, moved
 * or dropped key fails a test. Reading goes through FromJsonString, whose result says whether the
 * text was accepted before the values are checked through the field pointers. Each test builds its
 * own models and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <string>

#include "intercom/access/ListChangedModel.h"
#include "intercom/board/DeviceInfoModel.h"
#include "intercom/calls/LineNumberModel.h"
#include "intercom/calls/UkdStatusModel.h"
#include "json/JsonText.h"

namespace {

TEST(LineNumberModel, ReadsTheCheckRequest) {
    LineNumberModel empty;
    // An unfilled model still writes both keys, with an empty string and 0.
    EXPECT_EQ(JsonText(empty), R"({"number":"","type":0})");

    LineNumberModel request;
    ASSERT_TRUE(request.FromJsonString(R"({"number":"1234567890123456789","type":2})", -1));
    EXPECT_STREQ(request.number->value, "123456789012345");  // 15 characters at most
    EXPECT_EQ(request.type->value, 2);
    // A type past its byte is refused, not read as its low 8 bits.
    LineNumberModel wide;
    // 258 is 0x102, so a cut to one byte would give 2, the type accepted above.
    EXPECT_FALSE(wide.FromJsonString(R"({"number":"12","type":258})", -1));

    LineNumberModel partial;
    // A missing key fails the read; the type does not fall back to its default 0.
    EXPECT_FALSE(partial.FromJsonString(R"({"number":"12"})", -1));
}

TEST(UkdStatusModel, WritesStatusThenMessage) {
    UkdStatusModel status(4, "apartment: 12, status: busy");
    EXPECT_EQ(JsonText(status), R"({"status":4,"message":"apartment: 12, status: busy"})");
    UkdStatusModel read;
    ASSERT_TRUE(read.FromJsonString(R"({"status":1,"message":"ok"})", -1));
    EXPECT_EQ(read.status->value, 1u);
    EXPECT_STREQ(read.message->value, "ok");
}

TEST(ListChangedModel, WritesTheOrigin) {
    ListChangedModel notice("DeleteApartmentsRanges");
    EXPECT_EQ(JsonText(notice), R"({"origin":"DeleteApartmentsRanges"})");
}

TEST(DeviceInfoModel, WritesEveryKeyInOrder) {
    DeviceInfoModel info("0102-uuid", "SN0000000000001", "Ok", 1700000000u, 3600u, 0x17008081u,
                         "2.5.1", 2u, 0x12345678u, 0x0102u, 3u, "QX-5050", 254000, 120000, 153,
                         "192.168.1.10", "255.255.255.0", "192.168.1.1", "00:11:22:33:44:55",
                         "8.8.8.8", "8.8.4.4", "", true, "rev B", 42u, "192.168.1.255", "87", "12",
                         0x3516E300u);
    // Numbers given in hex are written in decimal, so 0x0102 becomes 258, and the empty pppIp
    // keeps its key.
    EXPECT_EQ(JsonText(info),
              "{\"uuid\":\"0102-uuid\",\"serial_number\":\"SN0000000000001\",\"state\":\"Ok\","
              "\"time\":1700000000,\"worktime\":3600,\"camera_model\":385908865,"
              "\"camera_sw\":\"2.5.1\",\"camera_hw\":2,\"board_model\":305419896,\"board_sw\":258,"
              "\"board_hw\":3,\"product\":\"QX-5050\",\"totalMem\":254000,\"freeMem\":120000,"
              "\"cpuLoad\":153,\"ip\":\"192.168.1.10\",\"netmask\":\"255.255.255.0\","
              "\"gateway\":\"192.168.1.1\",\"mac\":\"00:11:22:33:44:55\",\"dns1\":\"8.8.8.8\","
              "\"dns2\":\"8.8.4.4\",\"pppIp\":\"\",\"virgin_status\":true,"
              "\"periph_board_rev\":\"rev B\",\"pppd_uptime\":42,\"bcast\":\"192.168.1.255\","
              "\"free_storage_0\":\"87\",\"free_storage_1\":\"12\",\"gpio_config\":890692352}");
}

}  // namespace
