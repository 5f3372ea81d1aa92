// The DJ accounts: handed over whole, copied whole, with every field of each account.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "programming/dj/djMgr.h"

namespace {

TEST(DjMgr, AccountsAreReplacedAndCopiedWhole)
{
    djMgr manager;
    EXPECT_TRUE(manager.copyAllDJs().empty());
    djInfo anna(5, "anna", "secret");
    anna.banUntil = 1700000000;
    anna.enabled = true;
    anna.archive = true;
    manager.setDJs({{"anna", anna}, {"bob", djInfo(2, "bob", "pw")}});
    manager.setDJs({{"anna", anna}});
    const djMgr::accounts_t copy = manager.copyAllDJs();
    ASSERT_EQ(copy.size(), 1u);
    const djInfo& a = copy.at("anna");
    EXPECT_EQ(a.priority, 5);
    EXPECT_EQ(a.banUntil, 1700000000);
    EXPECT_EQ(a.name, uniString::utf8("anna"));
    EXPECT_EQ(a.password, uniString::utf8("secret"));
    EXPECT_TRUE(a.enabled);
    EXPECT_FALSE(a.flagC);
    EXPECT_TRUE(a.archive);
}

TEST(DjMgr, DefaultAccount)
{
    const djInfo account;
    EXPECT_EQ(account.priority, 1);
    EXPECT_EQ(account.banUntil, 0);
    EXPECT_EQ(account.name, uniString::utf8("dj"));
    EXPECT_EQ(account.password, uniString::utf8("brask"));
    EXPECT_FALSE(account.enabled || account.flagC || account.archive);
}

TEST(DjMgr, CopiesWhileAnotherThreadSets)
{
    djMgr manager;
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i)
            manager.setDJs({{"dj" + std::to_string(i), djInfo(i, "dj" + std::to_string(i), "pw")}});
    });
    for (int i = 0; i < 300; ++i)
        EXPECT_LE(manager.copyAllDJs().size(), 1u);
    writer.join();
    EXPECT_EQ(manager.copyAllDJs().at("dj299").priority, 299);
}

} // namespace
