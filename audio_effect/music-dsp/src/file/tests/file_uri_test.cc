/*
 * Checks how file URIs are recognised, built and resolved against search folders. The first tests
 * work on strings alone, while the resolver tests lay out real files in a scratch folder and
 * compare the returned path text. The resolver's last argument selects what a miss does: true
 * throws, false returns an empty string.
 */
#include "music_dsp/file/file_uri.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common_util/testing/scratch_dir.h"
#include "music_dsp/file/resource_exceptions.h"

namespace Quillmar {
namespace MusicDSP {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of its statement, so the content is on disk before a
// resolver looks for it.
void writeFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

TEST(FileUri, SchemeAndPath) {
  EXPECT_TRUE(isFileUri("file://a/b.wav"));
  EXPECT_FALSE(isFileUri("res://a/b.wav"));
  EXPECT_FALSE(isFileUri("a/b.wav"));
  EXPECT_EQ(getFileUriPath("file://a/b.wav"), "a/b.wav");
  // A foreign scheme and an empty file path both give an empty string, so the result alone can't
  // tell them apart; isFileUri can.
  EXPECT_EQ(getFileUriPath("res://a/b.wav"), "");
  EXPECT_EQ(getFileUriPath("file://"), "");
}

TEST(FileUri, MakeFileUriBelowARoot) {
  EXPECT_EQ(makeFileUri("C:\\data\\res\\a.wav", "C:\\data"), "file://res/a.wav");
  // A file that is not below the root has no URI, which shows as an empty string.
  EXPECT_EQ(makeFileUri("C:\\data\\res\\a.wav", "D:\\"), "");
  // A trailing slash on the root makes no difference: the URI path never starts with a separator.
  EXPECT_EQ(makeFileUri("/srv/data/a.wav", "/srv/data/"), "file://a.wav");
}

TEST(FileUri, SearchPathsAsText) {
  EXPECT_EQ(searchPathsToText({"a", "b"}), "[\"a\",\"b\"]");
  EXPECT_EQ(searchPathsToText({}), "{}");
}

TEST(FileUri, ResolvesAgainstSearchPathsInOrder) {
  const fs::path dir = kivo_test::ScratchDir();
  writeFile(dir / "res/drums/kick.wav", "res");
  writeFile(dir / "here/drums/kick.wav", "here");
  writeFile(dir / "here/drums/snare.wav", "snare");
  const std::vector<std::string> paths = {(dir / "res").string(), (dir / "here").string()};
  // Both folders hold kick.wav, so this result shows that the earlier folder wins; snare.wav then
  // shows the fallback to the second.
  EXPECT_EQ(UriFileResolver("file://drums/kick.wav", paths, true),
            (dir / "res/drums/kick.wav").string());
  EXPECT_EQ(UriFileResolver("file://drums/snare.wav", paths, true),
            (dir / "here/drums/snare.wav").string());
  // No scheme, another scheme, and a folder: nothing to find.
  EXPECT_EQ(UriFileResolver("drums/kick.wav", paths, false), "");
  EXPECT_EQ(UriFileResolver("res://drums/kick.wav", paths, false), "");
  EXPECT_EQ(UriFileResolver("file://drums", paths, false), "");
}

TEST(FileUri, NotFoundMessageNamesTheUriAndTheSearchPaths) {
  try {
    UriFileResolver("file://x.wav", {}, true);
    FAIL();
  } catch (const File::MissingResourceException& e) {
    EXPECT_STREQ(e.what(), "Can't find file with URI `file://x.wav` in searched paths {}.");
  }
  try {
    UriFileResolver("file://x.wav", {"a", "b"}, true);
    FAIL();
  } catch (const File::MissingResourceException& e) {
    EXPECT_STREQ(e.what(), "Can't find file with URI `file://x.wav` in searched paths [\"a\",\"b\"].");
  }
}

TEST(FileUri, AbsoluteUriPathIsAJoinError) {
  for (const std::string uri : {"file://C:/x.wav", "file:///x.wav"}) {
    try {
      UriFileResolver(uri, {"res"}, true);
      ADD_FAILURE() << uri;
    } catch (const File::MissingResourceException&) {
      ADD_FAILURE() << uri;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "path::operator/(): expected a relative path!");
    }
    // Without search paths nothing is joined: the loader's own error.
    EXPECT_THROW(UriFileResolver(uri, {}, true), File::MissingResourceException);
  }
}

TEST(FileUri, PathClimbingOutOfItsSearchFolderIsNotResolved) {
  const fs::path dir = kivo_test::ScratchDir();
  writeFile(dir / "secret.txt", "secret");
  writeFile(dir / "res/a/inside.txt", "inside");
  const std::vector<std::string> paths = {(dir / "res").string()};
  // The target exists one level above the search folder, so the exception comes from the climb and
  // not from an absent file.
  EXPECT_THROW(UriFileResolver("file://../secret.txt", paths, true), File::MissingResourceException);
  // Here a/.. only returns to the search folder; the second .. is the step that leaves it.
  EXPECT_THROW(UriFileResolver("file://a/../../secret.txt", paths, true),
               File::MissingResourceException);
  // Climbing that stays inside is fine.
  EXPECT_EQ(UriFileResolver("file://a/../a/inside.txt", paths, true),
            (dir / "res/a/../a/inside.txt").string());
}

}  // namespace
}  // namespace MusicDSP
}  // namespace Quillmar
