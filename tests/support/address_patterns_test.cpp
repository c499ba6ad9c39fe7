/*
 * Checks, from tables of written cases, how one address is held against one pattern entry, and
 * then how a list of entries answers when some carry a leading "!".
 */
#include "support/address_patterns.h"

#include <gtest/gtest.h>

namespace zumbra {
namespace {

TEST(AddressPatternsTest, EntriesAgainstAddresses) {
  struct Case {
    const char* address;
    const char* entry;
    bool match;
  };
  // An entry without a point takes point 0 only, and one without a zone takes other zones too.
  const Case cases[] = {
      {"2:5020/1.0", "2:5020/1", true},
      {"2:5020/1.0", "2:5020/1.0", true},
      {"2:5020/1.5", "2:5020/1", false},
      {"2:5020/1.5", "2:5020/1.*", true},
      {"2:5020/1.5", "2:5020/*", true},
      {"2:5020/10.0", "2:5020/1", false},
      {"1:5020/1.0", "5020/1", true},
      {"1:5020/1.0", "2:5020/1", false},
      {"2:5020/1072.27", "2:*", true},
      {"2:5020/1072.27", "*", true},
      {"2:5020/1072.27", "2:50*/1072.27", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchAddressEntry(c.address, c.entry), c.match) << c.address << " " << c.entry;
  }
}

TEST(AddressPatternsTest, ListsWithNegation) {
  EXPECT_FALSE(matchAddressList("2:5020/1.0", {}));
  EXPECT_TRUE(matchAddressList("2:5020/1.0", {"1:*", "2:5020/1"}));
  // A negated entry standing alone accepts what it does not match.
  EXPECT_TRUE(matchAddressList("1:100/1.0", {"!2:*"}));
  EXPECT_FALSE(matchAddressList("2:100/1.0", {"!2:*"}));
}

}  // namespace
}  // namespace zumbra
