// Registration scripts: replacements and the removal rules.
#include "platform/registry.h"
#include "test_env.h"

#include <gtest/gtest.h>

namespace {

namespace reg = platform::registry;

// Runs one registration script forwards and backwards through run_registry_script, then reads the
// store back to see which keys were written, kept or removed. The last argument picks the
// direction: true registers, false unregisters. SetUp gives every test a new, empty store, so
// checks for an empty root see only what the test itself wrote.
class Registrar : public ::testing::Test {
protected:
    void SetUp() override { use_private_runtime_state("registrar"); }
    std::string value(const std::string &path, const std::string &name = "")
    {
        std::string v;
        return reg::get_value(path, name, &v) ? v : "<none>";
    }
};

const char kScript[] = R"(HKCR
{
    Thing.1 = s 'Thing Class'
    {
        CLSID = s '%CLSID%'
    }
    NoRemove CLSID
    {
        ForceRemove %CLSID% = s 'Thing Class'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            val AppID = s '%APPID%'
            ForceRemove 'Control'
            'MiscStatus' = s '0'
            {
                '1' = s '%OLEMISC%'
            }
        }
    }
}
)";

std::vector<platform::Replacement> table()
{
    return {{"CLSID", "{C1}"}, {"MODULE", "/opt/it's 100%/libthing.so"}, {"APPID", "{A1}"},
            {"OLEMISC", "131473"}};
}

TEST_F(Registrar, RegisterWritesKeysWithReplacedTexts)
{
    ASSERT_EQ(platform::run_registry_script(kScript, table(), true), S_OK);
    EXPECT_EQ(value("Thing.1"), "Thing Class");
    EXPECT_EQ(value("Thing.1\\CLSID"), "{C1}");
    EXPECT_EQ(value("CLSID\\{C1}"), "Thing Class");
    EXPECT_EQ(value("CLSID\\{C1}", "AppID"), "{A1}");
    // A replaced text is data, even with quotes and percent signs in it.
    EXPECT_EQ(value("CLSID\\{C1}\\InprocServer32"), "/opt/it's 100%/libthing.so");
    EXPECT_EQ(value("CLSID\\{C1}\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_TRUE(reg::key_exists("CLSID\\{C1}\\Control"));
    // The script gives Control no text, so the key exists without a default value.
    EXPECT_EQ(value("CLSID\\{C1}\\Control"), "<none>");
    EXPECT_EQ(value("CLSID\\{C1}\\MiscStatus\\1"), "131473");
}

TEST_F(Registrar, ForceRemoveReplacesAndNoRemoveStays)
{
    // One foreign key for each rule: inside a ForceRemove key, beside it under NoRemove, and below
    // a plain key.
    reg::set_value("CLSID\\{C1}\\Stale", "", "old");
    reg::set_value("CLSID\\{Other}", "", "someone else");
    reg::set_value("Thing.1\\Extra", "", "foreign");
    ASSERT_EQ(platform::run_registry_script(kScript, table(), true), S_OK);
    EXPECT_FALSE(reg::key_exists("CLSID\\{C1}\\Stale"));  // replaced whole

    ASSERT_EQ(platform::run_registry_script(kScript, table(), false), S_OK);
    EXPECT_FALSE(reg::key_exists("CLSID\\{C1}"));
    EXPECT_TRUE(reg::key_exists("CLSID"));  // never removed
    EXPECT_EQ(value("CLSID\\{Other}"), "someone else");
    // A plain key with a subkey the script did not write stays; its own
    // subkeys go.
    EXPECT_TRUE(reg::key_exists("Thing.1\\Extra"));
    EXPECT_FALSE(reg::key_exists("Thing.1\\CLSID"));
    reg::delete_tree("Thing.1\\Extra");
    // With Extra gone, Thing.1 is left without subkeys and goes too; keys already removed don't
    // make this second pass fail.
    ASSERT_EQ(platform::run_registry_script(kScript, table(), false), S_OK);
    EXPECT_FALSE(reg::key_exists("Thing.1"));
}

TEST_F(Registrar, UnregisterOfNothingIsFine)
{
    EXPECT_EQ(platform::run_registry_script(kScript, table(), false), S_OK);
    EXPECT_TRUE(reg::subkeys("").empty());
}

TEST_F(Registrar, BadScriptsWriteNothing)
{
    // In order: open quote, missing brace, root other than HKCR, name not in table(), unknown type
    // letter, value directly under the root, backslash in a key name.
    const char *bad[] = {
        "HKCR { Key = s 'unclosed }",
        "HKCR { Key { }",
        "HKLM { Key = s 'x' }",
        "HKCR { Key = s '%UNKNOWN%' }",
        "HKCR { Key = q 'x' }",
        "HKCR { val Loose = s 'x' }",
        "HKCR { 'a\\b' = s 'x' }",
    };
    for (const char *s : bad) {
        EXPECT_EQ(platform::run_registry_script(s, table(), true), E_INVALIDARG) << s;
        // An empty root after each script shows that a failed script leaves nothing half written,
        // not even a key named before the error.
        EXPECT_TRUE(reg::subkeys("").empty()) << s;
    }
    // Doubled percent signs give one, so the key is 100% and no replacement is looked up.
    EXPECT_EQ(platform::run_registry_script("HKCR { '100%%' = s 'x' }", table(), true), S_OK);
    EXPECT_TRUE(reg::key_exists("100%"));
}

TEST_F(Registrar, DeleteKeyword)
{
    reg::set_value("Old\\Sub", "", "x");
    ASSERT_EQ(platform::run_registry_script("HKCR { Delete Old }", table(), true), S_OK);
    EXPECT_FALSE(reg::key_exists("Old"));
}

}  // namespace
