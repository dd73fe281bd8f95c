// Which source each item is gathered from, and the server a path lies on.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ItemSources.h"
#include "ItemTypes.h"
#include "TestShare.h"
#include "Tools.h"
#include "test_providers_support.h"

namespace {

// The drives of a computer with a mapped share, a drive of the remote desktop's client, a
// subst drive for a local folder and one for a share, and a local disk.
std::wstring DriveTargets(const std::wstring& Drive) {
    static const std::map<std::wstring, std::wstring> targets = {
        {L"C:", L"\\Device\\HarddiskVolume3"},
        {L"Z:", L"\\Device\\LanmanRedirector\\;Z:000000000001a2b3\\FileSrv\\Public"},
        {L"Y:", L"\\Device\\Mup\\;LanmanRedirector\\;Y:000000000001a2b3\\nas01\\media"},
        {L"T:", L"\\Device\\RdpDr\\;T:1\\tsclient\\C"},
        {L"S:", L"\\??\\C:\\Work\\Shared"},
        {L"U:", L"\\??\\UNC\\backup\\logs"},
        {L"W:", L"\\??\\Z:\\deeper"},
        {L"V:", L"\\Device\\WebDavRedirector\\;V:000000000001a2b3"},
    };
    const auto found = targets.find(Drive);
    return found == targets.end() ? std::wstring() : found->second;
}

}  // namespace

TEST(NetworkServerOfPath, Table) {
    const struct {
        const wchar_t* path;
        const wchar_t* base;
        const wchar_t* server;
    } rows[] = {
        {L"C:\\logs\\app.log", L"", L""},
        {L"\\\\FileSrv\\Public\\a.txt", L"", L"\\\\filesrv"},
        {L"//FileSrv/Public/a.txt", L"", L"\\\\filesrv"},
        {L"\\\\?\\UNC\\FileSrv\\Public\\a.txt", L"", L"\\\\filesrv"},
        {L"\\\\?\\C:\\logs\\a.txt", L"", L""},
        {L"\\\\.\\pipe\\x", L"", L""},
        {L"Z:\\reports\\day.csv", L"", L"\\\\filesrv"},
        {L"z:day.csv", L"", L"\\\\filesrv"},
        {L"Y:\\films", L"", L"\\\\nas01"},
        {L"T:\\x", L"", L"\\\\tsclient"},
        {L"S:\\a.txt", L"", L""},
        {L"U:\\a.txt", L"", L"\\\\backup"},
        {L"W:\\a.txt", L"", L"\\\\filesrv"},  // a subst drive of a mapped one
        {L"V:\\a.txt", L"", L"v:"},           // a redirector's drive that names no server
        {L"Q:\\a.txt", L"", L""},             // no such drive
        {L"a.txt", L"C:\\Program Files\\Vistrel\\", L""},
        {L"a.txt", L"\\\\tools\\apps\\Vistrel\\", L"\\\\tools"},
        {L"\\a.txt", L"Z:\\Vistrel\\", L"\\\\filesrv"},
        {L"a.txt", L"", L""},
        {L"", L"", L""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(NetworkServerOfPath(r.path, r.base, DriveTargets), r.server) << r.path << " under " << r.base;
}

// The routines that may keep a collection waiting have sources of their own: the server
// or host they ask, the WMI query or the keyword's sample, the lookup, a command waited
// for, the server of a file read or a program started; the items of routines that read
// this computer share one source (""), whatever their options say of their output.
TEST(ItemSources, EachItemIsGatheredFromItsOwnSource) {
    RegisterProviders();
    const TSourceApartment sta = TSourceApartment::SingleThreaded, mta = TSourceApartment::Multithreaded;
    const struct {
        const char* keyword;
        TItemOptionArray options;
        TItemSource source;
    } rows[] = {
        {"HTTPGET", OptionsOf({{L"source", L"http://a.example/"}}), {L"http://a.example/", mta}},
        {"HTTPGET", OptionsOf({{L"source", L"http://b.example/x"}}), {L"http://b.example/x", mta}},
        {"DOMAINCONTROLLER", {}, {L"NetGetDCName", mta}},
        {"REG", OptionsOf({{L"host", L"pc1"}}), {L"pc1", mta}},
        {"REGEXIST", OptionsOf({{L"host", L"pc1"}}), {L"pc1", mta}},
        {"REG", {}, {L"", sta}},
        {"WMI", OptionsOf({{L"query", L"Win32_Product"}}), {L"WMI (Win32_Product)", mta}},
        {"WMI", OptionsOf({{L"query", L"Win32_Processor"}}), {L"WMI (Win32_Processor)", mta}},
        {"WMI", OptionsOf({{L"namespace", L"root\\wmi"}, {L"query", L"MSAcpi_ThermalZoneTemperature"}}),
         {L"WMI (root\\wmi: MSAcpi_ThermalZoneTemperature)", mta}},
        {"DISKIO", {}, {L"WMI (DISKIO)", mta}},
        {"DISPLAYCONTROLLER", {}, {L"WMI (DISPLAYCONTROLLER)", mta}},
        {"PAGEFAULTS", {}, {L"WMI (PAGEFAULTS)", mta}},
        {"LOGICALDRIVES", {}, {L"WMI (LOGICALDRIVES)", mta}},
        {"CPU", {}, {L"WMI (CPU)", mta}},
        {"CMD", OptionsOf({{L"file", L"backup.cmd"}}), {L"CMD backup.cmd ", sta}},
        {"CMD", OptionsOf({{L"file", L"notepad.exe"}, {L"wait-time", L"0"}}), {L"", sta}},
        // A program or folder on a share: its server, whether the end is waited for or not.
        {"CMD", OptionsOf({{L"file", L"\\\\tools\\run.cmd"}, {L"wait-time", L"0"}}), {L"\\\\tools", sta}},
        {"CMD", OptionsOf({{L"file", L"\\\\tools\\run.cmd"}}), {L"\\\\tools", sta}},
        {"CMD", OptionsOf({{L"file", L"backup.cmd"}, {L"directory", L"\\\\nas\\scripts"}, {L"wait-time", L"0"}}),
         {L"\\\\nas", sta}},
        {"CMD", OptionsOf({{L"file", L"C:\\tools\\run.cmd"}, {L"directory", L"\\\\nas\\work"}}), {L"\\\\nas", sta}},
        {"FILECONTENTS1", OptionsOf({{L"file", L"\\\\FileSrv\\logs\\app.log"}}), {L"\\\\filesrv", sta}},
        {"FILECONTENTS2", OptionsOf({{L"file", L"C:\\logs\\app.log"}}), {L"", sta}},
        {"FILEEXIST", OptionsOf({{L"file", L"\\\\nas\\flag"}}), {L"\\\\nas", sta}},
        {"FILE2TEXT", OptionsOf({{L"file", L"//nas/settings.ini"}}), {L"\\\\nas", sta}},
        {"DATADUMP", OptionsOf({{L"dir", L"\\\\nas\\dumps"}}), {L"\\\\nas", sta}},
        {"DATADUMP", OptionsOf({{L"dir", L"C:\\dumps"}}), {L"", sta}},
        {"SNAPSHOT", OptionsOf({{L"outfile", L"\\\\nas\\shot.png"}}), {L"\\\\nas", sta}},
        {"SNAPSHOT", OptionsOf({{L"outfile", L"C:\\shot.png"}, {L"infile", L"\\\\pics\\back.png"}}),
         {L"\\\\pics", sta}},
        // The file a FILE item shows is read by its watcher, not by its routine.
        {"FILE", OptionsOf({{L"file", L"\\\\FileSrv\\a.txt"}}), {L"", sta}},
        // Where an item's CSV file lies decides nothing: its rows are written behind it.
        {"UPTIME", OptionsOf({{L"csv", L"\\\\FileSrv\\csv\\uptime.csv"}}), {L"", sta}},
        {"PROCESSMEM", OptionsOf({{L"key", L"explorer.exe"}, {L"csv", L"\\\\nas\\p.csv"}}), {L"", sta}},
        {"UPTIME", OptionsOf({{L"csv", L"uptime.csv"}}), {L"", sta}},
        {"CPU", OptionsOf({{L"csv", L"\\\\FileSrv\\cpu.csv"}}), {L"WMI (CPU)", mta}},
        {"CPUUSAGE", {}, {L"", sta}},
        {"UPTIME", {}, {L"", sta}},
    };
    for (const auto& r : rows) {
        TConfigItem item;
        FindItemDefault(r.keyword, item);
        ASSERT_EQ(item.Keyword, r.keyword);
        item.Options = r.options;
        const TItemSource source = ItemSource(item);
        EXPECT_EQ(source.Name, r.source.Name) << r.keyword;
        EXPECT_EQ(source.Apartment, r.source.Apartment) << r.keyword;
    }
}

// A relative file is looked for in the current folder first: when that folder is on a
// share, the items that read the file are gathered from its server.
TEST(ItemSources, ARelativeFileIsNamedFromTheFolderItIsLookedForIn) {
    RegisterProviders();
    TestShare share;
    ASSERT_TRUE(share.Ready()) << "no share of the test's own (the test runs under Wine)";
    wchar_t saved[MAX_PATH] = {};
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
    const std::wstring folder = share.File(L"");
    ASSERT_TRUE(SetCurrentDirectoryW(folder.substr(0, folder.size() - 1).c_str()));
    std::vector<std::pair<std::string, std::wstring>> named;
    for (const char* keyword : {"FILECONTENTS1", "FILE2TEXT", "FILEEXIST"}) {
        TConfigItem item;
        FindItemDefault(keyword, item);
        item.Options = OptionsOf({{L"file", L"status.txt"}});
        named.emplace_back(keyword, ItemSource(item).Name);
    }
    SetCurrentDirectoryW(saved);
    for (const auto& [keyword, source] : named) EXPECT_EQ(source, share.Server()) << keyword;
}

// A routine gives its source up under the name the collection queues it by.
TEST(ItemSources, TheCurrentSourceIsTheOneWhoseItemTheThreadGathers) {
    EXPECT_EQ(CurrentSourceOr(L"fallback"), L"fallback");
    {
        const TCurrentSource outer(L"\\\\filesrv");
        EXPECT_EQ(CurrentSourceOr(L"fallback"), L"\\\\filesrv");
        {
            const TCurrentSource local(L"");
            EXPECT_EQ(CurrentSourceOr(L"fallback"), L"fallback");
        }
        EXPECT_EQ(CurrentSourceOr(L"fallback"), L"\\\\filesrv");
    }
    EXPECT_EQ(CurrentSourceOr(L"fallback"), L"fallback");
}
