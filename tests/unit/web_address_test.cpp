/*
 * Checks where the maker link leads: a stored web address is either taken exactly as written or
 * dropped in favour of the guide with an empty address. A second test derives the guide's path by
 * replacing the file name after the last separator of the program's path.
 */
#include "app/web_address.h"

#include <gtest/gtest.h>

namespace {

struct LinkCase {
    const char* stored;
    bool guide;
    std::string address;
};

TEST(MakerLink, OpensTheGuideUnlessASafeAddressIsSet) {
    const LinkCase cases[] = {
        {"", true, ""},
        {"https://example.com/line1", false, "https://example.com/line1"},
        {"HTTP://intra.local:8080/qc?x=1", false, "HTTP://intra.local:8080/qc?x=1"},
        // Set but unusable: the guide, never the value and never an address nobody chose.
        {"file:///C:/Windows/system32/calc.exe", true, ""},
        {"https://a b", true, ""},
        {"calc.exe", true, ""},
        {" ", true, ""},
        {"https://", true, ""},
    };
    for (const LinkCase& c : cases) {
        const MakerLinkTarget t = makerLinkTarget(c.stored);
        EXPECT_EQ(t.guide, c.guide) << '"' << c.stored << '"';
        EXPECT_EQ(t.address, c.address) << '"' << c.stored << '"';
    }
}

TEST(MakerLink, GuideLiesInTheProgramsFolder) {
    EXPECT_EQ(guideFileBeside(L"C:\\Program Files\\Solvena\\quorlin.exe"),
              L"C:\\Program Files\\Solvena\\guide\\index.html");
    EXPECT_EQ(guideFileBeside(L"\\\\server\\tools\\quorlin.exe"), L"\\\\server\\tools\\guide\\index.html");
    // A forward slash also ends the folder part and is kept, while the appended part uses
    // backslashes.
    EXPECT_EQ(guideFileBeside(L"Z:/opt/q/quorlin.exe"), L"Z:/opt/q/guide\\index.html");
    EXPECT_EQ(guideFileBeside(L"C:\\quorlin.exe"), L"C:\\guide\\index.html");
}

}  // namespace
