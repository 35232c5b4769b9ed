/*
 * Tests xray's search for its executable and its geo data folder among the places a LookupPlaces
 * gives: the executable's folder, the resource folder, the resource geo folder and the source
 * folder. Tree builds those folders in a scratch directory and creates empty files to make
 * candidates appear. Each test adds candidates from least to most preferred and checks that the
 * newly added, higher-ranked one wins, and that places left unset are skipped.
 */
#include "xray/sidecar_lookup.hpp"

#include <gtest/gtest.h>

#include "os/process.hpp"
#include "support/scratch.hpp"

namespace {

using testing_support::Scratch;
using test_support::put_file;
using xray::LookupPlaces;

struct Tree {
  Scratch scratch;
  std::filesystem::path exe = scratch.root() / "app";
  std::filesystem::path resources = scratch.root() / "app" / "res";
  std::filesystem::path source = scratch.root() / "repo" / "native";

  // Fields in LookupPlaces order; the resource geo folder is resources/geo.
  LookupPlaces places() const { return {exe, resources, resources / "geo", source}; }
  // Contents do not matter: the lookup finds empty files.
  void file(const std::filesystem::path& path) const { put_file(path, ""); }
  void geo(const std::filesystem::path& folder) const {
    file(folder / "geoip.dat");
    file(folder / "geosite.dat");
  }
};

TEST(SidecarLookup, TriesEachFolderWithTheNamesInOrder) {
  Tree tree;
  // Files are added from lowest to highest priority, so each one must become the answer in turn:
  // the vendored binary, source/binaries, the resource folder's Windows-style name, the executable
  // folder's xray, and finally xray.exe.
  EXPECT_EQ(xray::find_executable(tree.places()), std::nullopt);
  // executable_suffix makes the vendored name match the platform.
  const std::string vendored = std::string("xray") + os::executable_suffix();
  tree.file(tree.source / ".." / "Vendor" / "bin" / vendored);
  EXPECT_EQ(xray::find_executable(tree.places()), tree.source / "../Vendor/bin" / vendored);
  tree.file(tree.source / "binaries" / "xray");
  EXPECT_EQ(xray::find_executable(tree.places()), tree.source / "binaries" / "xray");
  tree.file(tree.resources / "xray-x86_64-pc-windows-gnu.exe");
  EXPECT_EQ(xray::find_executable(tree.places()), tree.resources / "xray-x86_64-pc-windows-gnu.exe");
  tree.file(tree.exe / "xray");
  EXPECT_EQ(xray::find_executable(tree.places()), tree.exe / "xray");
  tree.file(tree.exe / "xray.exe");
  EXPECT_EQ(xray::find_executable(tree.places()), tree.exe / "xray.exe");
}

TEST(SidecarLookup, LeavesOutWhatTheShellCannotGiveAndSkipsFolders) {
  Tree tree;
  // A folder named xray.exe must not be taken for the executable.
  std::filesystem::create_directories(tree.exe / "xray.exe");
  tree.file(tree.resources / "xray");
  LookupPlaces places = tree.places();
  EXPECT_EQ(xray::find_executable(places), tree.resources / "xray");
  // With the resource folder unset, its file is out of reach and nothing is found.
  places.resource_dir.reset();
  EXPECT_EQ(xray::find_executable(places), std::nullopt);
}

// Links to files need a privilege on Windows, and Wine cannot make them at all.
#ifndef _WIN32
TEST(SidecarLookup, FollowsLinksToTheSidecar) {
  Tree tree;
  tree.file(tree.scratch.root() / "real-xray");
  std::filesystem::create_directories(tree.exe);
  std::filesystem::create_symlink(tree.scratch.root() / "real-xray", tree.exe / "xray");
  // The link's own path is returned, not its target.
  EXPECT_EQ(xray::find_executable(tree.places()), tree.exe / "xray");
}
#endif

TEST(SidecarLookup, GeoFolderNeedsBothFilesAndFollowsTheCandidateOrder) {
  Tree tree;
  const LookupPlaces places = tree.places();
  // Listed from least to most preferred.
  const std::filesystem::path in_order[] = {
      tree.source / "../Vendor/bin",     tree.source / "../Vendor/geo",       tree.source / "resources" / "geo",
      tree.exe / ".." / "Resources" / "geo", tree.exe / "resources" / "geo", tree.exe / "geo",
      tree.resources / "geo",
  };
  EXPECT_EQ(xray::find_geo_dir(places), std::nullopt);
  // Each folder is completed in turn and must then win, so every entry outranks all the ones
  // before it; geoip.dat alone is not enough.
  for (const auto& folder : in_order) {
    tree.file(folder / "geoip.dat");
    EXPECT_NE(xray::find_geo_dir(places), folder) << "a folder with geoip.dat alone was taken: " << folder;
    tree.file(folder / "geosite.dat");
    EXPECT_EQ(xray::find_geo_dir(places), folder);
  }
  LookupPlaces without_shell = places;
  // Unset places are skipped: without the resource geo folder exe/geo wins, and without the
  // executable folder as well, source/resources/geo is the best left.
  without_shell.resource_geo_dir.reset();
  EXPECT_EQ(xray::find_geo_dir(without_shell), tree.exe / "geo");
  without_shell.exe_dir.reset();
  EXPECT_EQ(xray::find_geo_dir(without_shell), tree.source / "resources" / "geo");
}

}  // namespace
