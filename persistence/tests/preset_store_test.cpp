// The preset store on real directories: listing, saving, loading, deleting, the
// link file, the state sections and the preset-list packet.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <future>
#include <thread>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "params/reference.h"
#include "persistence/ini.h"
#include "persistence/preset_store.h"
#include "platform/files.h"
#include "transport/tests/temp_dir.h"

namespace tessel {
namespace {

using testing_util::ReadBytes;
using testing_util::TempDir;
using testing_util::WriteBytes;

// Starts from the reference settings and replaces only the name. The whole name buffer is zeroed
// before the copy, so a short name leaves no bytes of the reference name behind and whole-struct
// memcmp checks stay exact. At most size - 1 bytes are copied, so the name is always terminated.
Preset Named(const char* name) {
    Preset p{};
    LoadReferenceSettings(p);
    std::memset(p.presetname, 0, sizeof p.presetname);
    std::strncpy(p.presetname, name, sizeof p.presetname - 1);
    return p;
}

// Collects the bare file names (no directory part) of every entry, directories included, into a
// set so comparisons ignore listing order; directory_iterator throws if the directory cannot be
// opened.
std::set<std::string> FilesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Each test gets a fresh temporary directory and a store aimed at it; the constructor body runs
// after both members exist.
class PresetDir : public ::testing::Test {
protected:
    PresetDir() { store_.SetPresetDir(dir_.Dir()); }
    TempDir dir_;
    PresetStore store_;
};

// Only files with the .brn suffix and this core's section are listed: the other core's file and
// the .txt file stay out even though the .txt one has the right section.
TEST_F(PresetDir, ListHoldsReferenceAndThisCoresPresetsOnly) {
    WriteBytes(dir_.File("Alpha.brn"), "[Dravena_preset]\npresetname=Alpha\nmbrange=10\n");
    WriteBytes(dir_.File("Beta.brn"), "[Vardo_preset]\npresetname=Beta\n");
    WriteBytes(dir_.File("Gamma.txt"), "[Dravena_preset]\npresetname=Gamma\n");
    std::vector<std::string> list{"stale"};
    // The stale entry is gone, so the call rebuilds the vector rather than appending; the
    // reference name always comes first.
    ASSERT_EQ(store_.BuildPresetList(list, 0), 1);
    EXPECT_EQ(list, (std::vector<std::string>{"REFERENCE SETTINGS", "Alpha"}));

    std::vector<std::string> untouched{"x"};
    // With a second argument of 1 the call returns 0 and leaves the vector exactly as it was.
    EXPECT_EQ(store_.BuildPresetList(untouched, 1), 0);
    EXPECT_EQ(untouched, std::vector<std::string>{"x"});
}

// Section and key names match in any ASCII case, with blanks around key and value allowed. A file
// without the name key, one whose name is the marker value, and a directory with the suffix are
// all left out.
TEST_F(PresetDir, ListFindsThePresetNameKeyInAnyCaseAndSkipsTheMissingMarker) {
    WriteBytes(dir_.File("One.brn"), "[dravena_PRESET]\n PRESETNAME = One\n");
    WriteBytes(dir_.File("Two.brn"), "[Dravena_preset]\nmbrange=3\n");
    WriteBytes(dir_.File("Three.brn"), "[Dravena_preset]\npresetname=NO_WAY_JOSE\n");
    std::filesystem::create_directory(dir_.File("Dir.brn"));
    std::vector<std::string> list;
    store_.BuildPresetList(list, 0);
    EXPECT_EQ(list, (std::vector<std::string>{"REFERENCE SETTINGS", "One"}));
}

TEST_F(PresetDir, EmptyDirectoryListsOnlyTheReference) {
    // A store of its own, aimed at a directory that does not exist, so the listing has nothing to
    // scan.
    PresetStore store;
    store.SetPresetDir(dir_.File("missing") + platform::kPathSeparator);
    std::vector<std::string> list;
    // Even with nothing to scan the result is 1 and the reference entry is present.
    ASSERT_EQ(store.BuildPresetList(list, 0), 1);
    EXPECT_EQ(list, std::vector<std::string>{"REFERENCE SETTINGS"});
}

TEST_F(PresetDir, SavingTheReferenceWritesNothing) {
    // The reference name is refused with 0 (not -1), and no file appears.
    EXPECT_EQ(store_.SaveLivePreset(Named("REFERENCE SETTINGS")), 0);
    EXPECT_TRUE(FilesIn(dir_.Dir()).empty());
}

TEST_F(PresetDir, OneNameInAnyLetterCaseIsOnePreset) {
    ASSERT_EQ(store_.SaveLivePreset(Named("Speech")), 1);
    // StoredPresetName returns the spelling already on disk when a stored name matches in ASCII
    // case, and the name as given otherwise; a longer name like "Speeches" is new.
    EXPECT_EQ(store_.StoredPresetName("speech"), "Speech");
    EXPECT_EQ(store_.StoredPresetName("SPEECH"), "Speech");
    EXPECT_EQ(store_.StoredPresetName("Speeches"), "Speeches");
    // Saving in another case replaces the preset instead of making a second file.
    Preset lower = Named("speech");
    lower.mbrange = 42;
    // The lower-case save rewrites Speech.brn, so the folder still holds one file under the first
    // spelling.
    ASSERT_EQ(store_.SaveLivePreset(lower), 1);
    EXPECT_EQ(FilesIn(dir_.Dir()), std::set<std::string>{"Speech.brn"});
    Preset live = Named("x");
    Preset backup = Named("y");
    // mbrange 42 after loading proves the second save's values went into the single file.
    ASSERT_EQ(store_.LoadPresetByName("Speech", live, backup), 1);
    EXPECT_EQ(live.mbrange, 42);
    // The reference name is refused in any case.
    for (const char* name : {"reference settings", "Reference Settings", "REFERENCE SETTINGS"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(IsReferencePresetName(name));
        // Any spelling of the reference maps to its upper-case form.
        EXPECT_EQ(store_.StoredPresetName(name), "REFERENCE SETTINGS");
        EXPECT_EQ(store_.SaveLivePreset(Named(name)), 0);
    }
    EXPECT_EQ(FilesIn(dir_.Dir()), std::set<std::string>{"Speech.brn"});
    // Only A-Z fold: other letters are other names.
    EXPECT_FALSE(SamePresetName("Caf\xC3\xA9", "CAF\xC3\x89"));
    EXPECT_TRUE(SamePresetName("Caf\xC3\xA9", "CAF\xC3\xA9"));
}

// On Linux a file name is bytes, and the names are UTF-8 end to end. The Windows
// plug-in keeps names in the system's code page, where these bytes name other
// files, so the round trip is a native one.
#if !defined(_WIN32)
TEST_F(PresetDir, UnicodeNamesRoundTripByteForByte) {
    // Two names with multi-byte sequences; each must give a file named exactly name + ".brn", load
    // back with the same name bytes, and be listed once.
    for (const char* name : {"Caf\xC3\xA9 Jazz",
                             "\xC5\x81\xC3\xB3"
                             "d\xC5\xBA \xE6\x9D\xB1\xE4\xBA\xAC"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(store_.SaveLivePreset(Named(name)), 1);
        EXPECT_EQ(FilesIn(dir_.Dir()).count(std::string(name) + ".brn"), 1u);
        Preset live = Named("x");
        Preset backup = Named("y");
        ASSERT_EQ(store_.LoadPresetByName(name, live, backup), 1);
        EXPECT_STREQ(live.presetname, name);
        std::vector<std::string> list;
        store_.BuildPresetList(list, 0);
        EXPECT_EQ(std::count(list.begin(), list.end(), name), 1);
    }
}
#endif

TEST_F(PresetDir, SavedPresetLoadsBackByName) {
    Preset rock = Named("Rock");
    rock.mbrange = 77;
    rock.ngthresh3 = -90;
    ASSERT_EQ(store_.SaveLivePreset(rock), 1);
    EXPECT_EQ(FilesIn(dir_.Dir()), std::set<std::string>{"Rock.brn"});
    std::string text = ReadBytes(dir_.File("Rock.brn"));
    // rfind with position 0 only matches at the start, so this checks that the file begins with
    // the section header.
    EXPECT_EQ(text.rfind("[Dravena_preset]", 0), 0u);

    Preset live = Named("Other");
    Preset backup = Named("Old backup");
    ASSERT_EQ(store_.LoadPresetByName("Rock", live, backup), 1);
    EXPECT_STREQ(live.presetname, "Rock");
    EXPECT_EQ(live.mbrange, 77);
    EXPECT_EQ(live.ngthresh3, -90);
    // The backup takes the live preset as it was before the load ("Other"), not the earlier
    // backup.
    EXPECT_STREQ(backup.presetname, "Other");
}

#ifndef _WIN32
TEST_F(PresetDir, SaveReplacesALinkOrAPipeInTheFolderAndNeverWritesThroughIt) {
    // A link under a preset's name pointing at a file elsewhere (a shell start-up
    // file), and a named pipe under another: the save puts a new preset file in
    // the folder; the linked file is neither changed nor copied, and the pipe is
    // never opened (opening it for writing would wait for a reader for ever).
    TempDir outside;
    const std::string target = outside.File("profile");
    WriteBytes(target, "export PATH=/usr/bin\n");
    // The link sits in the preset folder under the name a save of "Linked" would use, pointing at
    // a file outside it.
    ASSERT_EQ(::symlink(target.c_str(), dir_.File("Linked.brn").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir_.File("Piped.brn").c_str(), 0644), 0);

    Preset linked = Named("Linked");
    linked.mbrange = 41;
    EXPECT_EQ(store_.SaveLivePreset(linked), 1);
    // An unchanged target shows that the save did not write through the link.
    EXPECT_EQ(ReadBytes(target), "export PATH=/usr/bin\n");
    struct stat st {};
    // lstat looks at the entry itself, not where a link points, so a regular file here means the
    // link was replaced.
    ASSERT_EQ(::lstat(dir_.File("Linked.brn").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    const std::string saved = ReadBytes(dir_.File("Linked.brn"));
    EXPECT_EQ(saved.rfind("[Dravena_preset]", 0), 0u);
    // The new file carries none of the target's content, so nothing was copied from it.
    EXPECT_EQ(saved.find("PATH"), std::string::npos);

    // The pipe: the save runs on a thread of its own so that a save that waits
    // shows as a failure instead of a hung test (a reader then frees it).
    std::promise<int> done;
    std::future<int> result = done.get_future();
    // The promise carries the save's result out of the thread; the 60-second wait bounds how long
    // a blocked save can hold the test.
    std::thread saver([&] { done.set_value(store_.SaveLivePreset(Named("Piped"))); });
    const bool finished = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!finished) {
        // A non-blocking open for reading returns at once and lets a writer blocked opening the
        // pipe go on, so the join below can return.
        const int reader = ::open(dir_.File("Piped.brn").c_str(), O_RDONLY | O_NONBLOCK);
        // Joined before FAIL returns: destroying a thread that is still joinable calls
        // std::terminate.
        saver.join();
        if (reader >= 0) ::close(reader);
        FAIL() << "saving over a named pipe waited for a reader";
    }
    saver.join();
    EXPECT_EQ(result.get(), 1);
    // The pipe entry is now a regular file, so the save replaced it rather than opening it.
    ASSERT_EQ(::lstat(dir_.File("Piped.brn").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    Preset live = Named("Other");
    Preset backup = Named("Backup");
    ASSERT_EQ(store_.LoadPresetByName("Linked", live, backup), 1);
    EXPECT_EQ(live.mbrange, 41);
    // Exactly the two names remain, so the saves left no other files in the folder.
    EXPECT_EQ(FilesIn(dir_.Dir()), (std::set<std::string>{"Linked.brn", "Piped.brn"}));
}
#endif

TEST_F(PresetDir, MissingKeysLoadReferenceValuesAndOtherContentSurvivesASave) {
    WriteBytes(
        dir_.File("Thin.brn"),
        "; my notes\n[Dravena_preset]\npresetname=Thin\nmbrange=5\nmy_key=1\n[Extra]\nz=9\n");
    Preset live = Named("Live");
    // mbratio and the cutoff are set away from the reference values, so the load must overwrite
    // them even though the file lacks those keys.
    live.mbratio = 1;
    live.lowpass_filter_cutoff = 3;
    // A bare file name resolves inside the preset directory.
    ASSERT_EQ(store_.LoadPresetFile("Thin.brn", live), 1);
    Preset reference{};
    LoadReferenceSettings(reference);
    EXPECT_EQ(live.mbrange, 5);
    // Keys missing from the file take reference values, not the live values they replaced.
    EXPECT_EQ(live.mbratio, reference.mbratio);
    EXPECT_EQ(live.lowpass_filter_cutoff, reference.lowpass_filter_cutoff);

    live.mbrange = 6;
    ASSERT_EQ(store_.SaveLivePreset(live), 1);
    std::string text = ReadBytes(dir_.File("Thin.brn"));
    // A save updates the known keys in place and keeps comments, unknown keys and other sections.
    for (const char* kept : {"; my notes", "my_key=1", "[Extra]", "z=9", "mbrange=6"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    }
}

// A preset as text (a download) is the file a save writes, and text (an upload)
// reads as that file reads: the same keys, the reference for missing ones,
// nothing without this core's section, nothing beyond the size of any preset file.
TEST_F(PresetDir, PresetTextIsTheFileASaveWritesAndReadsAsThatFileReads) {
    Preset rock = Named("Rock");
    rock.mbrange = 77;
    rock.ngthresh3 = -90;
    ASSERT_EQ(store_.SaveLivePreset(rock), 1);
    std::string file = ReadBytes(dir_.File("Rock.brn"));
    std::string text = store_.PresetFileText(rock);
    // The text form uses CR LF line ends; with CRs removed from both, it equals the saved file
    // byte for byte.
    EXPECT_NE(text.find("\r\n"), std::string::npos);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    file.erase(std::remove(file.begin(), file.end(), '\r'), file.end());
    EXPECT_EQ(text, file);

    Preset read = Named("Other");
    ASSERT_EQ(store_.ReadPresetText(store_.PresetFileText(rock), read), 1);
    // Reading the text back into a preset that started as "Other" gives a copy identical to rock
    // in every byte.
    EXPECT_EQ(std::memcmp(&read, &rock, sizeof read), 0);

    Preset reference{};
    LoadReferenceSettings(reference);
    // result is 1 for a text that loads, 0 for one without this core's section, and -1 for one
    // over the size limit.
    struct Case {
        const char* name;
        std::string text;
        int result;
    } cases[] = {
        {"thin, LF", "; notes\n[Dravena_preset]\npresetname=Thin\nmbrange=5\n", 1},
        {"thin, CR LF, key case", "[dravena_PRESET]\r\nPresetName=Thin\r\nMBRANGE=5\r\n", 1},
        {"another core", "[Vardo_preset]\npresetname=Beta\n", 0},
        {"no ini at all", std::string("\x89PNG\r\n\x1a\n\0\0", 10), 0},
        {"empty", "", 0},
        {"larger than a preset file",
         "[Dravena_preset]\npresetname=Big\n; " + std::string(kIniMaxFileBytes, 'x') + "\n", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Preset live = Named("Live");
        live.mbratio = 1;
        const Preset before = live;
        ASSERT_EQ(store_.ReadPresetText(c.text, live), c.result);
        if (c.result != 1) {
            // Any result other than 1 must leave the preset untouched in every byte.
            EXPECT_EQ(std::memcmp(&live, &before, sizeof live), 0);
            continue;
        }
        EXPECT_STREQ(live.presetname, "Thin");
        EXPECT_EQ(live.mbrange, 5);
        // mbratio was set to 1 before the read; the key is absent from the text, so it must come
        // back as the reference value.
        EXPECT_EQ(live.mbratio, reference.mbratio);
    }
}

TEST_F(PresetDir, FileWithoutThisCoresSectionLoadsNothing) {
    WriteBytes(dir_.File("Beta.brn"), "[Vardo_preset]\npresetname=Beta\n");
    Preset live = Named("Live");
    Preset before = live;
    EXPECT_EQ(store_.LoadPresetFile("Beta.brn", live), 0);
    // A file that does not exist also gives 0, and neither call changes the preset.
    EXPECT_EQ(store_.LoadPresetFile("Nothing.brn", live), 0);
    EXPECT_EQ(std::memcmp(&live, &before, sizeof live), 0);
}

TEST_F(PresetDir, ReferenceLoadsWithoutAFile) {
    Preset live = Named("Rock");
    live.mbrange = 1;
    Preset backup{};
    // The reference needs no file: live becomes the reference settings exactly, and backup gets
    // the previous live preset.
    ASSERT_EQ(store_.LoadPresetByName("REFERENCE SETTINGS", live, backup), 1);
    Preset reference{};
    LoadReferenceSettings(reference);
    EXPECT_EQ(std::memcmp(&live, &reference, sizeof live), 0);
    EXPECT_STREQ(backup.presetname, "Rock");
    EXPECT_EQ(backup.mbrange, 1);
}

TEST_F(PresetDir, DroppedFileLoadsByItsFullPath) {
    TempDir elsewhere;
    std::string dropped = elsewhere.File("Dropped.brn");
    WriteBytes(dropped, "[Dravena_preset]\npresetname=Dropped\nmbrange=12\n");
    Preset live = Named("Live");
    // A full path outside the preset directory is read as given.
    ASSERT_EQ(store_.LoadPresetFile(dropped, live), 1);
    EXPECT_STREQ(live.presetname, "Dropped");
    EXPECT_EQ(live.mbrange, 12);
}

TEST_F(PresetDir, DeleteRemovesTheFileAndToleratesAMissingOne) {
    WriteBytes(dir_.File("Gone.brn"), "[Dravena_preset]\npresetname=Gone\n");
    // Deleting returns 0 whether the file existed or not.
    EXPECT_EQ(store_.DeletePreset("Gone"), 0);
    EXPECT_EQ(store_.DeletePreset("Gone"), 0);
    EXPECT_TRUE(FilesIn(dir_.Dir()).empty());
}

// Names that are paths, or not names at all: refused by save, load and delete,
// and no file is touched.
class BadPresetName : public PresetDir, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadPresetName, IsRefusedEverywhereAndTouchesNothing) {
    const std::string name = GetParam();
    // Every parameter must also fail the name check on its own.
    EXPECT_FALSE(IsValidPresetName(name));
    // A victim beside the preset directory and one inside it.
    TempDir outside;
    WriteBytes(dir_.File("victim.brn"), "[Dravena_preset]\npresetname=victim\n");
    // Snapshot of the folder; after the three refusals it must match exactly.
    const std::set<std::string> before = FilesIn(dir_.Dir());

    // -1 marks an invalid name, apart from the 0 that save gives for the reference name.
    EXPECT_EQ(store_.SaveLivePreset(Named(name.c_str())), -1);
    Preset live = Named("Live");
    Preset backup = Named("Backup");
    EXPECT_EQ(store_.LoadPresetByName(name, live, backup), -1);
    // A refused load changes neither live nor backup.
    EXPECT_STREQ(live.presetname, "Live");
    EXPECT_STREQ(backup.presetname, "Backup");
    EXPECT_EQ(store_.DeletePreset(name), -1);
    EXPECT_EQ(FilesIn(dir_.Dir()), before);
}

// Empty, dot-dot forms, either separator, a drive prefix, an absolute path, an embedded "..",
// control characters, and reserved device names in any case, with or without an extension.
INSTANTIATE_TEST_SUITE_P(Names, BadPresetName,
                         ::testing::Values("", "..", "../victim", "..\\victim", "sub/victim",
                                           "sub\\victim", "C:victim", "/tmp/victim", "a..b",
                                           "line\nbreak", "tab\there", "CON", "nul", "com1",
                                           "LPT9.x"));

// Profile strings are cut to maxChars - 1 characters (the buffer keeps its
// terminator), after the blanks and one pair of quotes are taken off, and the
// fallback with them: the longest values at the two caps the store uses (31
// characters of a listed preset name, 255 of a link).
TEST(ProfileString, LongestValuesAtTheCaps) {
    TempDir dir;
    const std::string path = dir.File("profile.ini");
    const struct {
        std::string stored;  // the value as written after "key="
        size_t maxChars;
        std::string read;
    } cases[] = {
        {std::string(30, 'a'), 32, std::string(30, 'a')},
        {std::string(31, 'b'), 32, std::string(31, 'b')},
        {std::string(32, 'c'), 32, std::string(31, 'c')},
        {std::string(33, 'd'), 32, std::string(31, 'd')},
        {"  \"" + std::string(31, 'e') + "\"  ", 32, std::string(31, 'e')},
        {"\"" + std::string(32, 'f') + "\"", 32, std::string(31, 'f')},
        {std::string(254, 'g'), 256, std::string(254, 'g')},
        {std::string(255, 'h'), 256, std::string(255, 'h')},
        {std::string(256, 'i'), 256, std::string(255, 'i')},
        {"xy", 2, "x"},
        {"xy", 1, ""},
    };
    for (const auto& c : cases) {
        // Labels failures with the stored value's length.
        SCOPED_TRACE(c.stored.size());
        // The file is rewritten for each case, so cases do not affect one another.
        WriteBytes(path, "[s]\nkey=" + c.stored + "\n");
        EXPECT_EQ(ReadProfileString(path, "s", "key", "fallback", c.maxChars), c.read);
    }
    // The fallback is cut like a stored value: maxChars 5 keeps 4 characters, "NO_W"; with 12, all
    // 11 fit.
    EXPECT_EQ(ReadProfileString(path, "s", "missing", "NO_WAY_JOSE", 5), "NO_W");
    EXPECT_EQ(ReadProfileString(path, "s", "missing", "NO_WAY_JOSE", 12), "NO_WAY_JOSE");
}

// A preset whose name fills or overfills the 31 characters the listing reads is
// listed like any other.
TEST_F(PresetDir, ListTakesPresetsWithNamesAtTheLimit) {
    // Names of 31, 32 and 63 characters; every file must still be listed.
    for (size_t length : {31u, 32u, 63u}) {
        WriteBytes(dir_.File("n" + std::to_string(length) + ".brn"),
                   "[Dravena_preset]\nPresetName=" + std::string(length, 'n') + "\n");
    }
    std::vector<std::string> list;
    ASSERT_EQ(store_.BuildPresetList(list, 0), 1);
    // The entries are the file names without the suffix, not the PresetName values, so a cut name
    // does not change what is listed.
    EXPECT_EQ(list, (std::vector<std::string>{"REFERENCE SETTINGS", "n31", "n32", "n63"}));
}

TEST(PresetName, OrdinaryNamesAreAccepted) {
    // Accepted: a byte above ASCII, names that only begin with a device name ("CONSOLE", "com"),
    // and the reference name, which is valid though a save refuses it.
    for (const char* name : {"Rock", "Rock (M)", "REFERENCE SETTINGS", "Talk 2.0", "Jazz-ish",
                             "Malm\xf6", "CONSOLE", "com"}) {
        EXPECT_TRUE(IsValidPresetName(name)) << name;
    }
}

TEST_F(PresetDir, LinkFileRedirectsLoadsAndSaves) {
    TempDir shared;
    // A file named "link" in the preset folder, with key "link" in section "[link]", names another
    // folder.
    WriteBytes(dir_.File("link"), "[link]\nlink=" + shared.Dir() + "\n");
    WriteBytes(shared.File("Shared.brn"), "[Dravena_preset]\npresetname=Shared\nmbrange=33\n");
    // After ApplyLinkFile, loads, saves and the listing all use the linked folder.
    store_.ApplyLinkFile();
    EXPECT_EQ(store_.PresetDir(), shared.Dir());

    Preset live = Named("Live");
    Preset backup{};
    ASSERT_EQ(store_.LoadPresetByName("Shared", live, backup), 1);
    EXPECT_EQ(live.mbrange, 33);
    ASSERT_EQ(store_.SaveLivePreset(Named("Saved")), 1);
    EXPECT_TRUE(std::filesystem::exists(shared.File("Saved.brn")));
    // The save goes only to the linked folder, not to the original one.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("Saved.brn")));
    std::vector<std::string> list;
    store_.BuildPresetList(list, 0);
    // The listing comes from the linked folder alone, in the order the test expects.
    EXPECT_EQ(list, (std::vector<std::string>{"REFERENCE SETTINGS", "Saved", "Shared"}));
}

TEST_F(PresetDir, LinkFileWithoutKeyOrWithEmptyValueChangesNothing) {
    // Wrong key, empty value and wrong section are each ignored; the same store is reused, so each
    // must leave the original folder in place.
    for (const char* text : {"[link]\nother=1\n", "[link]\nlink=\n", "[elsewhere]\nlink=/x/\n"}) {
        WriteBytes(dir_.File("link"), text);
        store_.ApplyLinkFile();
        EXPECT_EQ(store_.PresetDir(), dir_.Dir()) << text;
    }
    std::filesystem::remove(dir_.File("link"));
    // With no link file at all, the directory also stays.
    store_.ApplyLinkFile();
    EXPECT_EQ(store_.PresetDir(), dir_.Dir());
}

TEST(PresetStoreDir, HostPresetsThenMachineSettingThenDefault) {
    TempDir host;
    const std::string beside = host.Dir() + "Presets" + platform::kPathSeparator;
    int asked = 0;
    // The counter records whether FindPresetDir calls the setting callback.
    auto setting = [&asked]() -> std::optional<std::string> {
        ++asked;
        return std::string("machine") + platform::kPathSeparator + "dir";
    };
    auto none = []() -> std::optional<std::string> { return std::nullopt; };

    // No Presets directory yet: the machine setting, with a separator appended.
    EXPECT_EQ(PresetStore::FindPresetDir(host.Dir(), setting),
              std::string("machine") + platform::kPathSeparator + "dir" + platform::kPathSeparator);
    // With no machine setting either, the Presets path beside the host is returned even though it
    // does not exist.
    EXPECT_EQ(PresetStore::FindPresetDir(host.Dir(), none), beside);

    // A Presets directory without presets does not count.
    std::filesystem::create_directory(beside);
    WriteBytes(beside + "readme.txt", "x");
    EXPECT_EQ(PresetStore::FindPresetDir(host.Dir(), none), beside);

    // An empty .brn file is enough; contents are not checked.
    WriteBytes(beside + "Any.brn", "");
    asked = 0;
    EXPECT_EQ(PresetStore::FindPresetDir(host.Dir(), setting), beside);
    // When the Presets folder has a preset, the callback is never called.
    EXPECT_EQ(asked, 0);  // the setting is not even read
}

TEST(PresetStoreBackup, FirstModificationBacksUpOnce) {
    Preset backup = Named("Earlier");
    Preset live = Named("Rock");
    live.mbrange = 40;
    Preset edited = Named("Rock (M)");
    edited.mbrange = 41;
    // Going from an unmodified live preset to a modified one copies live into backup and returns
    // 0.
    ASSERT_EQ(PresetStore::CheckPresetForBackup(edited, live, backup), 0);
    EXPECT_STREQ(backup.presetname, "Rock");
    EXPECT_EQ(backup.mbrange, 40);

    // The caller now stores the edit as the live preset; a further edit of it
    // leaves the backup alone.
    live = edited;
    Preset again = Named("Rock (M)");
    again.mbrange = 42;
    // Live already ends in " (M)", so the result is 1 and the backup keeps the first copy.
    EXPECT_EQ(PresetStore::CheckPresetForBackup(again, live, backup), 1);
    EXPECT_STREQ(backup.presetname, "Rock");
    EXPECT_EQ(backup.mbrange, 40);
}

TEST(PresetStoreBackup, OnlyAnUnmodifiedToModifiedChangeCounts) {
    const struct {
        const char* incoming;
        const char* live;
        int result;
    } cases[] = {
        {"Rock (M)", "Rock", 0}, {"Rock", "Rock", 1},      {"Rock (M)", "Jazz (M)", 1},
        {"Jazz", "Rock (M)", 1}, {"(M)", "Rock", 1},       {" (M)", "Rock", 0},
        {"Rock (m)", "Rock", 1}, {"Rock (M) ", "Rock", 1}, {"Rock (M)", "", 0},
    };
    for (const auto& c : cases) {
        Preset backup = Named("B");
        EXPECT_EQ(PresetStore::CheckPresetForBackup(Named(c.incoming), Named(c.live), backup),
                  c.result)
            << '"' << c.incoming << "\" over \"" << c.live << '"';
        // On 0 the backup takes the live name; otherwise it stays "B".
        EXPECT_STREQ(backup.presetname, c.result == 0 ? c.live : "B");
    }
}

TEST(PresetStoreState, ThreeSectionsRoundTripAndHandEditsSurvive) {
    TempDir dir;
    const std::string path = dir.File("Tessel51 winamp.ini");
    // Hand-made content: a comment, a foreign section, and an unknown key in this core's state
    // section.
    WriteBytes(path, "; hand-made\n[Other_state]\nfoo=1\n[Dravena_state]\nmy_key=2\n");
    PresetStore store;
    GlobalData global{};
    LoadGlobalDefaults(global);
    global.outlevel_master = 90;
    global.meterdelay = 5;
    Preset live = Named("Live one");
    live.mbrange = 11;
    Preset backup = Named("Backup one");
    backup.mbrange = 22;
    // SaveState reports success with 0, unlike SaveLivePreset's 1.
    ASSERT_EQ(store.SaveState(path, global, live, backup), 0);
    std::string text = ReadBytes(path);
    for (const char* kept : {"; hand-made", "[Other_state]", "foo=1", "my_key=2",
                             "[Dravena_saved_preset]", "[Dravena_backup_preset]"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    }

    GlobalData g2{};
    LoadGlobalDefaults(g2);
    Preset l2 = Named("x");
    Preset b2 = Named("y");
    // StateFound has one flag per section: global, live and backup.
    PresetStore::StateFound found = store.LoadState(path, g2, l2, b2);
    EXPECT_TRUE(found.global && found.live && found.backup);
    EXPECT_EQ(g2.outlevel_master, 90);
    EXPECT_EQ(g2.meterdelay, 5);
    EXPECT_STREQ(l2.presetname, "Live one");
    EXPECT_EQ(l2.mbrange, 11);
    EXPECT_STREQ(b2.presetname, "Backup one");
    EXPECT_EQ(b2.mbrange, 22);
}

TEST(PresetStoreState, UnreadableSettingsLeaveTheRecordsAlone) {
    TempDir dir;
    PresetStore store;
    GlobalData global{};
    LoadGlobalDefaults(global);
    Preset live = Named("Live");
    Preset backup = Named("Backup");
    GlobalData g0 = global;
    Preset l0 = live;
    Preset b0 = backup;
    // Reading a missing settings file finds no section and changes none of the three records.
    PresetStore::StateFound found = store.LoadState(dir.File("none.ini"), global, live, backup);
    EXPECT_FALSE(found.global || found.live || found.backup);
    EXPECT_EQ(std::memcmp(&global, &g0, sizeof global), 0);
    EXPECT_EQ(std::memcmp(&live, &l0, sizeof live), 0);
    EXPECT_EQ(std::memcmp(&backup, &b0, sizeof backup), 0);
    // A path in a folder that does not exist cannot be written, and gives -1.
    EXPECT_EQ(store.SaveState(dir.File("no dir/x.ini"), global, live, backup), -1);
}

// A settings or preset path that names a device or a file far larger than any
// settings file (a recording given by mistake) is refused without reading it:
// the records keep their values.
TEST(PresetStoreState, DevicesAndHugeFilesAreNotRead) {
    TempDir dir;
    const std::string huge = dir.File("recording.wav");
    {
        // Sparse: 64 MiB that takes no room on the disk.
        std::filesystem::path p(huge);
        WriteBytes(huge, "[Dravena_preset]\nPresetName=Huge\n");
        // The file starts with a valid section, so only its size can make the load refuse it.
        std::filesystem::resize_file(p, 64u * 1024u * 1024u);
    }
    // Besides the huge file: a directory, and where available two devices that never reach
    // end-of-file, so they must be refused without being read to the end.
    std::vector<std::string> paths = {huge, dir.Dir()};
#ifndef _WIN32
    paths.push_back("/dev/zero");
    paths.push_back("/dev/urandom");
#endif
    PresetStore store;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        Preset live = Named("Live");
        Preset l0 = live;
        // Each path gives 0 and leaves the preset untouched.
        EXPECT_EQ(store.LoadPresetFile(path, live), 0);
        EXPECT_EQ(std::memcmp(&live, &l0, sizeof live), 0);
        GlobalData global{};
        LoadGlobalDefaults(global);
        Preset backup = Named("Backup");
        // LoadState finds nothing in these paths either and leaves the live name as it was.
        PresetStore::StateFound found = store.LoadState(path, global, live, backup);
        EXPECT_FALSE(found.global || found.live || found.backup);
        EXPECT_STREQ(live.presetname, "Live");
    }
}

}  // namespace
}  // namespace tessel
