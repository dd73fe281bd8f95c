#include <gtest/gtest.h>

#include <string>

#include "UrlUserInfo.h"

TEST(UrlUserInfo, RemovedFromEveryUrlAndNothingElse) {
    const struct {
        const wchar_t* text;
        const wchar_t* expected;
    } rows[] = {
        {L"http://user:pass@host/path", L"http://host/path"},
        {L"https://user:pass@host:8443/a?b=c#d", L"https://host:8443/a?b=c#d"},
        {L"HTTP://USER:PASS@HOST", L"HTTP://HOST"},
        {L"ftp://user@host/file", L"ftp://host/file"},
        {L"http://@host/", L"http://host/"},
        {L"http://u:p@ss@host/x", L"http://host/x"},                  // the last "@" ends the user information
        {L"http://u:p%40ss@host/x", L"http://host/x"},
        {L"http://host/path@x", L"http://host/path@x"},                // an "@" behind the authority stays
        {L"http://host?mail=a@b", L"http://host?mail=a@b"},
        {L"http://host#a@b", L"http://host#a@b"},
        {L"http://host", L"http://host"},
        {L"file:///C:/a@b.txt", L"file:///C:/a@b.txt"},
        {L"mailto:someone@example.org", L"mailto:someone@example.org"},
        {L"user@example.org", L"user@example.org"},
        {L"", L""},
        {L"no address here", L"no address here"},
        {L"Unable to open http://u:p@h/x (error 12029)", L"Unable to open http://h/x (error 12029)"},
        {L"http://u:p@h gave no answer", L"http://h gave no answer"},      // a blank ends the authority
        {L"source:\"http://u:p@h\",display:%1", L"source:\"http://h\",display:%1"},
        {L"a http://x:y@one/ b https://z@two/ c", L"a http://one/ b https://two/ c"},
        {L"http://one/ then http://k:v@two", L"http://one/ then http://two"},
        {L"://u:p@h/", L"://h/"},
    };
    for (const auto& r : rows) EXPECT_EQ(WithoutUrlUserInfo(r.text), r.expected) << r.text;
}
