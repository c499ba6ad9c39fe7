// FidoNet addresses read into their four numbers.
#include <gtest/gtest.h>

#include "support/fido_address.h"

namespace zumbra {
namespace {

TEST(FidoAddressTest, ReadsTheFourParts) {
  struct Case {
    const char* text;
    int zone, net, node, point;
  };
  const Case cases[] = {
      {"2:450/123.4@fidonet", 2, 450, 123, 4},
      {"2:450/123.4", 2, 450, 123, 4},
      {"2:450/123", 2, 450, 123, 0},
      {"450/123", -1, 450, 123, 0},
      {"123", -1, -1, 123, 0},
      {"123.4", -1, -1, 123, 4},
      {"  2:450/123.4  ", 2, 450, 123, 4},
      {"2 : 450 / 123 . 4", 2, 450, 123, 4},  // each part is trimmed
      {"2:450/123.", 2, 450, 123, -1},        // empty point
      {"2:450/", 2, 450, -1, 0},              // empty node
      {"2:450/.5", 2, 450, -1, 5},
      {":450/123", -1, 450, 123, 0},  // empty zone
      {"2:/123", 2, -1, 123, 0},
      {"", -1, -1, -1, 0},
      {"@fidonet", -1, -1, -1, 0},
      {"2:450/12X", 2, 450, -1, 0},  // not a number
      {"Z:450/123", -1, 450, 123, 0},
      {"2:450/123.4.5", 2, 450, 123, -1},   // the point is all after the first "."
      {"2:450/123@a:1/2", 2, 450, 123, 0},  // everything after "@" goes
      {"2:70000/1", 2, -1, 1, 0},           // beyond 16 bits
      {"2:32767/-1", 2, 32767, -1, 0},
      {"-5:1/1", -5, 1, 1, 0},
  };
  for (const Case& c : cases) {
    FidoAddressNumbers a = parseAddress(c.text);
    EXPECT_EQ(a.zone, c.zone) << c.text;
    EXPECT_EQ(a.net, c.net) << c.text;
    EXPECT_EQ(a.node, c.node) << c.text;
    EXPECT_EQ(a.point, c.point) << c.text;
  }
}

}  // namespace
}  // namespace zumbra
