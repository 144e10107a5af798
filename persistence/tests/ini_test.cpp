// The INI document: parsing rules line by line, whole-file round trips, flushing
// and the record passes through the field tables.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "params/fields.h"
#include "params/reference.h"
#include "persistence/ini.h"
#include "transport/tests/temp_dir.h"

namespace tessel {
namespace {

using testing_util::ReadBytes;
using testing_util::TempDir;
using testing_util::WriteBytes;

// Parses text without reading the file and writes it back with LF line ends; the path is never
// opened.
std::string RoundTrip(std::string_view text) {
    IniDocument doc("test", "unused.ini");
    doc.Parse(text);
    return doc.Serialize("\n");
}

// One line read into section [s]: the entry it becomes.
struct LineCase {
    // Suffix of the generated test name.
    const char* name;
    // Raw text placed as the only line of section s.
    std::string line;
    // Kind, key and value the line is expected to become.
    IniEntry::Kind kind;
    std::string key;
    std::string value;
};

class IniLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(IniLine, BecomesOneEntry) {
    const LineCase& c = GetParam();
    IniDocument doc("test", "unused.ini");
    // Wrapping the line after a "[s]" header with a trailing LF makes the expected entry the only
    // one in that section.
    doc.Parse("[s]\n" + c.line + "\n");
    IniSection* s = doc.FindSection("s");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->Entries().size(), 1u);
    const IniEntry& e = *s->Entries()[0];
    EXPECT_EQ(e.GetKind(), c.kind);
    EXPECT_EQ(e.Key(), c.key);
    EXPECT_EQ(e.Value(), c.value);
}

// The cases show the line rules: blanks around '=' stay while trailing blanks are dropped, only
// the first '=' splits, and a leading '=' makes a raw line. A line of blanks keeps one blank, a
// final CR is dropped while an inner CR stays, and a NUL ends the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniLine,
    ::testing::Values(
        LineCase{"BlanksAroundEqualsStay", "key = value  ", IniEntry::Kind::Setting, "key ",
                 " value"},
        LineCase{"FirstEqualsSplits", "a=b=c", IniEntry::Kind::Setting, "a", "b=c"},
        LineCase{"EmptyValue", "a=", IniEntry::Kind::Setting, "a", ""},
        LineCase{"LeadingBlanksStay", "  k=v", IniEntry::Kind::Setting, "  k", "v"},
        LineCase{"Comment", "; hand note ", IniEntry::Kind::Comment, ";", " hand note"},
        LineCase{"BlankLine", "", IniEntry::Kind::Raw, "", ""},
        LineCase{"LineOfBlanksKeepsOne", "    ", IniEntry::Kind::Raw, "", " "},
        LineCase{"NoEquals", "just words", IniEntry::Kind::Raw, "", "just words"},
        LineCase{"EqualsFirstIsRawLine", "=orphan", IniEntry::Kind::Raw, "", "=orphan"},
        LineCase{"StrayCarriageReturn", "a=1\r", IniEntry::Kind::Setting, "a", "1"},
        LineCase{"InnerCarriageReturnStays", "a=1\r2", IniEntry::Kind::Setting, "a", "1\r2"},
        LineCase{"NulEndsTheLine", std::string("a=1\0junk", 8), IniEntry::Kind::Setting, "a", "1"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(IniDocument, RepeatedKeyKeepsFirstSpellingPositionAndLastValue) {
    IniDocument doc("test", "unused.ini");
    // A, a and a name one key, so the three a-lines fold into the first entry and two entries
    // remain.
    doc.Parse("[S]\na=1\nb=x\na=1\nA=2\n");
    IniSection* s = doc.FindSection("s");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->Entries().size(), 2u);
    EXPECT_EQ(s->Entries()[0]->Key(), "a");
    EXPECT_EQ(s->Entries()[0]->Value(), "2");
    EXPECT_EQ(*doc.GetValue("S", "A"), "2");
}

TEST(IniDocument, HandEditedFileSurvivesInPlace) {
    // The edited text has duplicate keys in two cases, a repeated header in another case, an
    // unclosed header, comments, blank lines and an unknown key.
    const std::string edited =
        "; written by hand\n"
        "loose line before any header\n"
        "\n"
        "[Dravena_state]\n"
        "outmix1=50\n"
        "; keep this comment\n"
        "OutMix1=55\n"
        "my_own_key=hello world\n"
        "\n"
        "[Unknown Section]\n"
        "x = 1\n"
        "[Name without bracket\n"
        "y=2\n"
        "[dravena_STATE]\n"
        "late=3\n";
    // Duplicate keys fold into the first entry, the [dravena_STATE] lines join the end of
    // [Dravena_state] before the next header, and the unclosed header gets its bracket.
    const std::string expected =
        "; written by hand\n"
        "loose line before any header\n"
        "\n"
        "[Dravena_state]\n"
        "outmix1=55\n"
        "; keep this comment\n"
        "my_own_key=hello world\n"
        "\n"
        "late=3\n"
        "[Unknown Section]\n"
        "x = 1\n"
        "[Name without bracket]\n"
        "y=2\n";
    EXPECT_EQ(RoundTrip(edited), expected);
    // The normalized text is a fixed point: a second round trip changes nothing.
    EXPECT_EQ(RoundTrip(expected), expected);
}

TEST(IniDocument, EitherLineEndReadsTheSame) {
    const std::string lf = "[a]\nk=v\n\n;c\n";
    const std::string crlf = "[a]\r\nk=v\r\n\r\n;c\r\n";
    // CR LF input reads as LF; serializing with "\r\n" rebuilds the CR LF text exactly, blank line
    // and comment included.
    EXPECT_EQ(RoundTrip(crlf), lf);
    IniDocument doc("test", "unused.ini");
    doc.Parse(lf);
    EXPECT_EQ(doc.Serialize("\r\n"), crlf);
}

TEST(IniDocument, LongLinesAreCutInto1023CharacterLines) {
    const struct {
        size_t length;
        std::vector<size_t> pieces;
    } cases[] = {{1022, {1022}}, {1023, {1023}}, {1024, {1023, 1}}, {2500, {1023, 1023, 454}}};
    for (const auto& c : cases) {
        IniDocument doc("test", "unused.ini");
        doc.Parse("[s]\n" + std::string(c.length, 'x') + "\nafter=1\n");
        IniSection* s = doc.FindSection("s");
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->Entries().size(), c.pieces.size() + 1) << c.length;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(s->Entries()[i]->Value().size(), c.pieces[i]) << c.length;
        }
        // The line after the long one must still parse as a setting.
        EXPECT_EQ(*doc.GetValue("s", "after"), "1");
    }
}

TEST(IniDocument, LateUnnamedSectionKeepsItsLinesApart) {
    // "[]" after another section opens the unnamed section; its lines must not
    // join [A] when written back.
    const std::string text = "[A]\nx=1\n[]\ny=2\n";
    EXPECT_EQ(RoundTrip(text), text);
    IniDocument doc("test", "unused.ini");
    doc.Parse(text);
    // y belongs only to the unnamed section "", not to A.
    EXPECT_EQ(doc.GetValue("A", "y"), nullptr);
    EXPECT_EQ(*doc.GetValue("", "y"), "2");
}

TEST(IniDocument, LineBreaksInValuesCannotOpenSections) {
    IniDocument doc("test", "unused.ini");
    // The value holds a bare LF and a CR LF pair meant to start a new section.
    doc.SetValue("Dravena_saved_preset", "presetname", "Evil\n[Dravena_state]\r\nbypass=1");
    IniDocument reread("test", "unused.ini");
    reread.Parse(doc.Serialize("\n"));
    EXPECT_EQ(reread.FindSection("Dravena_state"), nullptr);
    // Each LF is written as a blank while the CR stays inside the value, so no text after it
    // starts a new line and [Dravena_state] never appears on the reread.
    EXPECT_EQ(*reread.GetValue("Dravena_saved_preset", "presetname"),
              "Evil [Dravena_state]\r bypass=1");
}

// Texts over a small alphabet of the characters that matter: after one load and
// save, every further load and save gives the same text back.
TEST(IniDocument, SavingALoadedFileIsStable) {
    // LF and '=' appear twice, so they are drawn twice as often; sizeof minus 1 leaves out the
    // terminator.
    const char alphabet[] = "[];= \r\nab\n=";
    // The fixed seed makes the 3000 texts the same on every run, so a failure can be reproduced.
    std::mt19937 rng(51);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        size_t length = rng() % 60;
        for (size_t i = 0; i < length; ++i) text += alphabet[rng() % (sizeof alphabet - 1)];
        std::string once = RoundTrip(text);
        // Only the second round trip must be stable; the first may normalize, for example by
        // closing a header.
        ASSERT_EQ(RoundTrip(once), once) << "input: " << ::testing::PrintToString(text);
    }
}

TEST(IniDocument, SectionLookupIgnoresCaseAndGetSectionAppends) {
    IniDocument doc("test", "unused.ini");
    doc.Parse("[Alpha]\n");
    EXPECT_FALSE(doc.IsDirty());
    // Looking up an existing section through GetSection leaves the document clean; only appending
    // a new section marks it dirty.
    EXPECT_EQ(doc.GetSection("ALPHA"), doc.FindSection("alpha"));
    EXPECT_FALSE(doc.IsDirty());
    EXPECT_EQ(doc.FindSection("Beta"), nullptr);
    IniSection* beta = doc.GetSection("Beta");
    EXPECT_EQ(doc.Sections().back().get(), beta);
    EXPECT_TRUE(doc.IsDirty());
    doc.Clear();
    EXPECT_TRUE(doc.Sections().empty());
}

// The look-up tables beside the ordered entries: every way a section or key is
// found again (case, merged sections, repeated keys, comments and raw lines that
// look like keys) and the order a long file is written back in.
TEST(IniDocument, LookUpsFollowTheFileAndKeepItsOrder) {
    IniDocument doc("test", "unused.ini");
    std::string text = "top=0\n";
    for (int s = 0; s < 300; ++s) {
        text += "[Section" + std::to_string(s) + "]\n";
        for (int k = 0; k < 20; ++k)
            text += "Key" + std::to_string(k) + "=" + std::to_string(s) + "\n";
        text += ";Key5=comment\n" + std::string("raw line ") + std::to_string(s) + "\n\n";
    }
    // These headers differ from [Section7] only in case, so they merge into it. That leaves 301
    // sections: the 300 named ones plus the unnamed one holding top.
    text += "[SECTION7]\nkey3=late\nnew=1\n[section7]\nKEY3=later\n";
    doc.Parse(text);
    ASSERT_EQ(doc.Sections().size(), 301u);
    // Keys before any header belong to the section named "".
    ASSERT_NE(doc.GetValue("", "TOP"), nullptr);
    EXPECT_EQ(*doc.GetValue("", "TOP"), "0");
    ASSERT_NE(doc.GetValue("section299", "key19"), nullptr);
    EXPECT_EQ(*doc.GetValue("section299", "key19"), "299");
    // A merged section: the repeated key keeps its first spelling and place and
    // takes the last value; the new key goes to the end.
    IniSection* seven = doc.FindSection("Section7");
    ASSERT_NE(seven, nullptr);
    // Key0 to Key2 come first, so Key3 is at index 3.
    EXPECT_EQ(seven->Entries()[3]->Key(), "Key3");
    EXPECT_EQ(seven->Entries()[3]->Value(), "later");
    EXPECT_EQ(seven->Entries().back()->Key(), "new");
    // Comments and raw lines are never found as settings.
    EXPECT_EQ(seven->FindSetting(";Key5"), nullptr);
    EXPECT_EQ(seven->FindSetting(""), nullptr);
    EXPECT_EQ(seven->FindSetting("raw line 7"), nullptr);
    EXPECT_EQ(doc.FindSection("Section300"), nullptr);
    // Only ASCII letters fold: \xC9 and \xE9 stay two keys.
    doc.SetValue("Section0", "\xC9t\xE9", "1");
    doc.SetValue("Section0", "\xE9T\xE9", "2");
    EXPECT_EQ(*doc.GetValue("section0", "\xC9T\xE9"), "1");
    EXPECT_EQ(*doc.GetValue("section0", "\xE9t\xE9"), "2");
    // Written back in the file's order, edits in place.
    doc.SetValue("section150", "KEY10", "edited");
    const std::string out = doc.Serialize("\n");
    EXPECT_LT(out.find("[Section149]"), out.find("[Section150]"));
    EXPECT_NE(out.find("[Section150]\nKey0=150\n"), std::string::npos);
    EXPECT_NE(out.find("Key9=150\nKey10=edited\nKey11=150\n"), std::string::npos);
    // Clearing forgets the tables too.
    doc.Clear();
    EXPECT_EQ(doc.FindSection("Section7"), nullptr);
    doc.Parse("[a]\nk=1\n");
    EXPECT_EQ(doc.FindSection("Section7"), nullptr);
    EXPECT_EQ(*doc.GetValue("A", "K"), "1");
}

TEST(IniDocument, ChangesStampTheRecorder) {
    IniDocument doc("test", "unused.ini");
    uint32_t stamp = 0;
    doc.SetChangeRecorder(&stamp);
    doc.Parse("[a]\nk=1\n");
    EXPECT_EQ(stamp, 0u);  // loading is not a change
    // All ones before the edit, so any value written, zero included, shows that the recorder was
    // stamped.
    stamp = 0xFFFFFFFFu;
    doc.SetValue("a", "k", "2");
    EXPECT_NE(stamp, 0xFFFFFFFFu);
}

class IniFile : public ::testing::Test {
protected:
    TempDir dir_;
    // The file name holds a space.
    std::string path_ = dir_.File("Tessel51 test.ini");
};

TEST_F(IniFile, MissingFileLoadsEmptyAndClean) {
    IniDocument doc("test", path_);
    // Load gives 0 for a missing file; Flush of the clean document gives 1 and creates no file.
    EXPECT_EQ(doc.Load(), 0);
    EXPECT_TRUE(doc.Sections().empty());
    EXPECT_FALSE(doc.IsDirty());
    EXPECT_EQ(doc.Flush(), 1);
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(IniFile, FlushingAnUnchangedDocumentDoesNotTouchTheFile) {
    WriteBytes(path_, "[a]\nk=1\n");
    IniDocument doc("test", path_);
    ASSERT_EQ(doc.Load(), 1);
    // With the file gone, any write would recreate it; Flush's 1 reports that nothing was written.
    std::filesystem::remove(path_);  // any write would bring it back
    EXPECT_EQ(doc.Flush(), 1);
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(IniFile, FlushWritesPlatformLineEndsAndLeavesNoTemporaryFile) {
    WriteBytes(path_, "; note\r\n[a]\r\nk=1\r\n");
    IniDocument doc("test", path_);
    ASSERT_EQ(doc.Load(), 1);
    doc.SetValue("a", "k", "2");
    EXPECT_EQ(doc.Flush(), 0);
    EXPECT_FALSE(doc.IsDirty());
#ifdef _WIN32
    EXPECT_EQ(ReadBytes(path_), "; note\r\n[a]\r\nk=2\r\n");
#else
    EXPECT_EQ(ReadBytes(path_), "; note\n[a]\nk=2\n");
#endif
    // Counting directory entries checks that the write left only the target file and no temporary
    // file beside it.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Dir())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST_F(IniFile, UnwritableFileStaysDirtyAndFlushFails) {
    IniDocument doc("test", dir_.File("no such dir/x.ini"));
    doc.SetValue("a", "k", "1");
    // A path in a missing directory fails with -1, and the document stays dirty, so a later Flush
    // writes it again.
    EXPECT_EQ(doc.Flush(), -1);
    EXPECT_TRUE(doc.IsDirty());
}

TEST_F(IniFile, DeleteOnFlushRemovesTheFile) {
    WriteBytes(path_, "[a]\nk=1\n");
    IniDocument doc("test", path_);
    doc.Load();
    doc.SetDeleteOnFlush(true);
    // With delete-on-flush set, Flush gives 0 and the file is removed instead of written.
    EXPECT_EQ(doc.Flush(), 0);
    EXPECT_FALSE(std::filesystem::exists(path_));
}

// Only a regular file of at most kIniMaxFileBytes is read; anything else leaves
// the document empty at once (a device or a pipe is never read from, so
// /dev/zero cannot fill the memory and a pipe without a writer cannot hold the
// reader).
TEST_F(IniFile, OnlyRegularFilesWithinTheCapAreRead) {
    const std::string section = "[Dravena_preset]\nPresetName=Big\n";
    // atCap is exactly kIniMaxFileBytes bytes, padded with comment characters; over-cap.ini is one
    // byte longer.
    const std::string atCap = section + std::string(kIniMaxFileBytes - section.size(), ';');
    WriteBytes(dir_.File("at-cap.ini"), atCap);
    WriteBytes(dir_.File("over-cap.ini"), atCap + ";");
    // A directory with an .ini name, which must count as not regular.
    std::filesystem::create_directory(dir_.File("folder.ini"));
    const std::string fifo = dir_.File("pipe.ini");
#ifndef _WIN32
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
#endif
    const struct {
        std::string path;
        int loaded;
        platform::ReadStatus status;
        std::string problem;
    } cases[] = {
        {dir_.File("at-cap.ini"), 1, platform::ReadStatus::kOk, ""},
        {dir_.File("over-cap.ini"), 0, platform::ReadStatus::kTooLarge,
         "file too large (more than 1048576 bytes)"},
        {dir_.File("missing.ini"), 0, platform::ReadStatus::kMissing, "no such file"},
        {dir_.File("folder.ini"), 0, platform::ReadStatus::kNotRegular, "not a regular file"},
#ifndef _WIN32
        {fifo, 0, platform::ReadStatus::kNotRegular, "not a regular file"},
        {"/dev/zero", 0, platform::ReadStatus::kNotRegular, "not a regular file"},
        {"/dev/urandom", 0, platform::ReadStatus::kNotRegular, "not a regular file"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        IniDocument doc("test", c.path);
        EXPECT_EQ(doc.Load(), c.loaded);
        EXPECT_EQ(doc.LoadStatus(), c.status);
        EXPECT_EQ(doc.FindSection("Dravena_preset") != nullptr, c.loaded == 1);
        EXPECT_FALSE(doc.IsDirty());
        // With the second argument true, a missing file reports no problem; every other status
        // gives the same text either way.
        EXPECT_EQ(IniFileProblem(c.path, false), c.problem);
        EXPECT_EQ(IniFileProblem(c.path, true),
                  c.status == platform::ReadStatus::kMissing ? "" : c.problem);
    }
}

TEST_F(IniFile, RelativePathIsMadeAbsolute) {
    IniDocument doc("test", "relative.ini");
    // A relative path is made absolute when the document is built, and an empty path gives the
    // current directory itself.
    EXPECT_TRUE(std::filesystem::path(doc.Path()).is_absolute());
    EXPECT_EQ(std::filesystem::path(doc.Path()).filename(), "relative.ini");
    IniDocument here("test", "");
    EXPECT_EQ(std::filesystem::path(here.Path()), std::filesystem::current_path());
}

TEST_F(IniFile, RecordSaveKeepsOtherContentAndLoadRestoresTheRecord) {
    // The existing preset section holds a hand key and an old mbrange; the save must keep my_note
    // and the other section while replacing mbrange with 200.
    WriteBytes(
        path_,
        "; settings kept by hand\n[Other]\nkeep=me\n[Dravena_preset]\nmy_note=1\nmbrange=3\n");
    Preset saved{};
    LoadReferenceSettings(saved);
    std::strcpy(saved.presetname, "Rock");
    saved.ngthresh1 = -12;
    saved.mbrange = 200;
    ASSERT_EQ(SaveRecordToIni(path_, kDravenaCoreType, kDescribePreset, "Dravena_preset", &saved,
                              sizeof saved),
              0);
    std::string text = ReadBytes(path_);
    EXPECT_NE(text.find("; settings kept by hand"), std::string::npos);
    EXPECT_NE(text.find("keep=me"), std::string::npos);
    EXPECT_NE(text.find("my_note=1"), std::string::npos);
    EXPECT_NE(text.find("mbrange=200"), std::string::npos);
    EXPECT_NE(text.find("ngthresh1=-12"), std::string::npos);
    EXPECT_NE(text.find("presetname=Rock"), std::string::npos);

    Preset loaded{};
    // The section name is given in another letter case, so the load also checks that section
    // lookup ignores case.
    ASSERT_EQ(LoadRecordFromIni(path_, kDravenaCoreType, kDescribePreset, "dravena_PRESET", &loaded,
                                sizeof loaded),
              1);
    EXPECT_STREQ(loaded.presetname, "Rock");
    EXPECT_EQ(loaded.ngthresh1, -12);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&loaded) + 76,
                          reinterpret_cast<const char*>(&saved) + 76, 141 - 76),
              0);
}

TEST_F(IniFile, RecordLoadWithoutSectionOrDescriptionChangesNothing) {
    WriteBytes(path_, "[Dravena_state]\noutmix1=7\n");
    Preset preset{};
    LoadReferenceSettings(preset);
    Preset before = preset;
    // A missing section returns 0, and the preset matches its earlier bytes exactly.
    EXPECT_EQ(LoadRecordFromIni(path_, kDravenaCoreType, kDescribePreset, "Dravena_preset", &preset,
                                sizeof preset),
              0);
    EXPECT_EQ(std::memcmp(&preset, &before, sizeof preset), 0);
    // A wrong size is not described: neither read nor written.
    EXPECT_EQ(
        LoadRecordFromIni(path_, kDravenaCoreType, kDescribeGlobal, "Dravena_state", &preset, 59),
        0);
    EXPECT_EQ(
        SaveRecordToIni(path_, kDravenaCoreType, kDescribeGlobal, "Dravena_state", &preset, 59),
        -1);
    EXPECT_EQ(ReadBytes(path_), "[Dravena_state]\noutmix1=7\n");
}

TEST_F(IniFile, MergeSectionWritesFieldsInTableOrderAndCopyReadsOnlyPresentKeys) {
    GlobalData global{};
    LoadGlobalDefaults(global);
    global.meterdelay = 700;
    auto group =
        DescribeRecord(kDravenaCoreType, kDescribeGlobal, "Dravena_state", &global, sizeof global);
    ASSERT_TRUE(group);
    IniDocument doc("test", path_);
    // Merging into an empty document writes one entry per node, in node order.
    doc.MergeSection(*group);
    IniSection* s = doc.FindSection("Dravena_state");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->Entries().size(), group->nodes.size());
    for (size_t i = 0; i < group->nodes.size(); ++i) {
        EXPECT_EQ(s->Entries()[i]->Key(), group->nodes[i].key);
    }
    EXPECT_EQ(*doc.GetValue("Dravena_state", "meterdelay"), "700");

    GlobalData other{};
    LoadGlobalDefaults(other);
    other.outlevel_ls = 1;
    IniDocument partial("test", path_);
    // Keys are read case-insensitively, and unknown is ignored.
    partial.Parse("[Dravena_state]\nMETERDELAY=65537\nunknown=4\n");
    auto otherGroup =
        DescribeRecord(kDravenaCoreType, kDescribeGlobal, "Dravena_state", &other, sizeof other);
    // outlevel_ls is set to 1 before the copy, and the text has no key for it.
    ASSERT_EQ(partial.CopySection("Dravena_state", *otherGroup), 1);
    EXPECT_EQ(other.meterdelay, 1);   // 65537 wraps to the 16-bit field
    EXPECT_EQ(other.outlevel_ls, 1);  // no key: unchanged
}

}  // namespace
}  // namespace tessel
