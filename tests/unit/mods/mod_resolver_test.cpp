/*
 * Exercises a mod install from planning to disk, and removal, without a network. A small driver
 * feeds an in-memory catalogue to `ModPlanner`, which asks for one mod at a time until it has a
 * plan or an error. The later tests take over where a plan ends: they check it against the
 * installed mods, settle file names, verify part files, and move packages into a temporary mod
 * directory together with its index. Removal is tested on plain lists of installed mods. Expected
 * errors are mostly compared with their full text, so changing a message in the code under test
 * means changing it here too.
 */
#include "mods/mod_resolver.h"

#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "fsutil/file_hash.h"
#include "mods/mod_removal.h"
#include "support/temp_dir.h"
#include "support/text_files.h"
#include "support/zip_builder.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::make_mod_package;
using testing::read_file;
using testing::write_file;

// A catalogue version of `id`; `metadata` is merged into the metadata object.
ModVersion version_of(const std::string& id, const std::string& version, const Json& metadata = Json::object()) {
    Json meta{{"id", id}, {"version", version}};
    // `update` overwrites keys that are already there, so a test can override even `id` or
    // `version` in the metadata while the outer `ModVersion` fields keep the arguments.
    meta.update(metadata);
    ModVersion out;
    out.version = version;
    out.file_url = "https://example.test/" + id + "/" + version;
    // The name carries the version, as in `lib-2.0.vornm`. The disk tests count on this to tell
    // whether a new package lands beside the older file or on top of it.
    out.file_name = id + "-" + version + ".vornm";
    out.metadata = read_json_as<ModMetadata>(meta).value();
    return out;
}

// Builds an index entry as a catalogue install would have it. The display name differs from the id
// on purpose of the checks: messages about installed mods show `Mod app`, while those about
// planned mods show `app`. The file name has no version in it, so tests that care about files set
// their own.
InstalledMod installed(const std::string& id, const std::string& version, const Json& depends = Json::object(),
                       std::vector<std::string> provides = {}, bool dependency = false) {
    InstalledMod m;
    m.id = id;
    m.name = "Mod " + id;
    m.version = version;
    m.file_name = id + ".vornm";
    for (const auto& [key, value] : depends.items()) m.depends[key] = value;
    m.provides = std::move(provides);
    m.dependency = dependency;
    m.source = "catalog";
    return m;
}

// A catalogue in memory: versions by slug; a missing slug answers 404.
using Catalogue = std::map<std::string, std::vector<ModVersion>>;

struct Walk {
    Result<ModPlan> plan;
    // Ids in the order the planner asked for them. It is filled on failure too, which lets a test
    // see how far planning got before it was refused.
    std::vector<std::string> fetched;
    std::vector<InstalledMod> kept;
};

// Plays the caller's side of the planner: ask `next` for a mod, hand its versions to
// `take_versions`, and repeat until `next` gives an empty value. Each request is answered before
// the next one is made. An error from either call ends the walk at once, and `plan` and `kept` are
// read from the planner only after a full walk.
Walk walk(const Catalogue& catalogue, const std::string& slug, std::vector<InstalledMod> mods = {},
          std::optional<std::string> exact = {}, bool force = false,
          std::optional<std::string> minecraft = std::nullopt) {
    Walk out;
    ModPlanner planner(slug, std::move(exact), force, std::move(mods), std::move(minecraft));
    for (;;) {
        auto wanted = planner.next();
        if (!wanted) {
            out.plan = fail(wanted.error());
            return out;
        }
        if (!*wanted) break;
        out.fetched.push_back((*wanted)->id);
        auto found = catalogue.find((*wanted)->id);
        // The planner gets the whole version list, or the 404 as a failed result, so choosing a
        // version and wording the error for a missing mod are both left to it.
        Result<std::vector<ModVersion>> versions =
            found == catalogue.end() ? Result<std::vector<ModVersion>>(fail(AppError::api(404, "not_found", "gone")))
                                     : Result<std::vector<ModVersion>>(found->second);
        if (auto taken = planner.take_versions(std::move(versions)); !taken) {
            out.plan = fail(taken.error());
            return out;
        }
    }
    out.plan = planner.plan();
    out.kept = planner.kept();
    return out;
}

std::vector<std::string> planned_ids(const ModPlan& plan) {
    std::vector<std::string> out;
    for (const auto& [id, p] : plan) out.push_back(id + "@" + p.version.version + (p.dependency ? " dep" : ""));
    return out;
}

TEST(ModPlanner, WalksDependenciesBreadthFirstAndSkipsWhatIsThere) {
    const Catalogue catalogue{
        {"app", {version_of("app", "1.0", {{"depends", {{"zlib", "^1"}, {"alib", "*"}, {"java", ">=17"}}}})}},
        {"alib", {version_of("alib", "2.0", {{"depends", {{"deep", "*"}}}})}},
        {"zlib", {version_of("zlib", "1.4"), version_of("zlib", "2.0")}},
        {"deep", {version_of("deep", "0.1")}},
    };
    auto fresh = walk(catalogue, "app");
    // The streamed text is evaluated only when the check fails, so `error()` is not called on a
    // result that holds a plan.
    ASSERT_TRUE(fresh.plan) << fresh.plan.error().detail;
    // `alib` comes before `zlib` although `app` lists `zlib` first. `deep` is found through `alib`
    // but waits until `zlib` is done, which is what sets breadth first apart from depth first.
    // `java` is never requested, as it is not a mod of the catalogue.
    EXPECT_EQ(fresh.fetched, (std::vector<std::string>{"app", "alib", "zlib", "deep"}));
    // `^1` rules out `zlib` 2.0, so 1.4 is planned. The root is the one entry that is not marked
    // as a dependency.
    EXPECT_EQ(planned_ids(*fresh.plan), (std::vector<std::string>{"alib@2.0 dep", "app@1.0", "deep@0.1 dep", "zlib@1.4 dep"}));

    // An installed provider satisfies the dependency; the installed root is kept without a request.
    auto provided = walk(catalogue, "app", {installed("bundle", "1.9", {}, {"zlib"})});
    ASSERT_TRUE(provided.plan);
    // `bundle` provides `zlib`, so there is no request for it, while the rest of the tree is still
    // walked.
    EXPECT_EQ(provided.fetched, (std::vector<std::string>{"app", "alib", "deep"}));
    ASSERT_EQ(provided.kept.size(), 1u);

    auto already = walk(catalogue, "app", {installed("app", "0.5")});
    ASSERT_TRUE(already.plan);
    EXPECT_TRUE(already.plan->empty());
    EXPECT_TRUE(already.fetched.empty());

    // A forced root is fetched again; only the root is forced.
    auto forced = walk(catalogue, "app", {installed("app", "1.0"), installed("zlib", "1.0")}, {}, true);
    ASSERT_TRUE(forced.plan);
    // `zlib` 1.0 already meets `^1` and stays, though the catalogue has 1.4. Forcing the root must
    // not update its dependencies as a side effect.
    EXPECT_EQ(forced.fetched, (std::vector<std::string>{"app", "alib", "deep"}));

    // The catalogue has no `java` entry, so a request for it would end in a not-found error. An
    // empty plan shows that the name is skipped even as the root.
    EXPECT_TRUE(walk(catalogue, "java").plan->empty());
    EXPECT_TRUE(walk(catalogue, "app", {installed("bundle", "1.0", {}, {"app"})}).plan->empty())
        << "an installed mod that provides the slug satisfies it";
}

// Covers a diamond: `top` needs `a` and `b`, and both need `c`. The second requirement is tested
// against the version already planned instead of leading to a second request.
TEST(ModPlanner, SharedDependenciesArePlannedOnceOrConflict) {
    Catalogue catalogue{
        {"top", {version_of("top", "1.0", {{"depends", {{"a", "*"}, {"b", "*"}}}})}},
        {"a", {version_of("a", "1.0", {{"depends", {{"c", "^1"}}}})}},
        {"b", {version_of("b", "1.0", {{"depends", {{"c", "^1"}}}})}},
        {"c", {version_of("c", "1.4"), version_of("c", "2.0")}},
    };
    auto shared = walk(catalogue, "top");
    ASSERT_TRUE(shared.plan);
    EXPECT_EQ(std::ranges::count(shared.fetched, "c"), 1);

    // `a` is handled first and its `^1` settles `c` on 1.4. The `^2` of `b` then meets that
    // planned version and fails, even though the catalogue also has 2.0.
    catalogue["b"] = {version_of("b", "1.0", {{"depends", {{"c", "^2"}}}})};
    auto clash = walk(catalogue, "top");
    ASSERT_FALSE(clash.plan);
    EXPECT_EQ(clash.plan.error(),
              AppError::conflict("Mods need conflicting versions of `c`: 1.4 is planned but ^2 is required"));

    // A planned mod that provides the id answers for it.
    catalogue["b"] = {version_of("b", "1.0", {{"depends", {{"virtual", "^2"}}}})};
    // `a` now stands in for `virtual`, and the requirement is held against the version of `a`
    // itself, 1.0. The catalogue has no `virtual`, so a lookup would have given the not-found
    // message instead.
    catalogue["a"] = {version_of("a", "1.0", {{"provides", {"virtual"}}})};
    auto virt = walk(catalogue, "top");
    ASSERT_FALSE(virt.plan);
    EXPECT_EQ(virt.plan.error().detail,
              "Mods need conflicting versions of `virtual`: 1.0 is planned but ^2 is required");
}

TEST(ModPlanner, Messages) {
    const Catalogue catalogue{
        {"app", {version_of("app", "1.0", {{"depends", {{"libx", "^2"}, {"liby", nullptr}}}})}},
        {"liby", {version_of("liby", "1.0")}},
        {"old", {version_of("old", "1.0")}},
        {"any", {version_of("any", "1.0", {{"depends", {{"liby", Json::array({"^3", "^4"})}}}})}},
    };
    EXPECT_EQ(walk(catalogue, "app").plan.error(),
              AppError::not_found("Requires `libx` ^2, which is not in the Vorn mod catalogue"));
    // The requested mod goes through the same path as a dependency, with `*` as its requirement,
    // so the message has the same form.
    EXPECT_EQ(walk(catalogue, "nothing").plan.error(),
              AppError::not_found("Requires `nothing` *, which is not in the Vorn mod catalogue"));
    // An array requirement is a list of alternatives, joined with `or` in the message. Version 1.0
    // fits neither of them.
    EXPECT_EQ(walk(catalogue, "any").plan.error(), AppError::conflict("No version of `liby` matches ^3 or ^4"));
    // The version asked for exactly does not exist. The message shows the requirement, which is
    // still `*`, and not the exact text.
    EXPECT_EQ(walk(catalogue, "old", {}, "9.9").plan.error(), AppError::conflict("No version of `old` matches *"));
    ModVersion other = version_of("old", "2.0");
    other.game_versions = {"1.20"};
    // The version does match `*` and is dropped only for its Minecraft list, so the message names
    // the Minecraft version as well.
    EXPECT_EQ(walk({{"old", {other}}}, "old", {}, {}, false, "1.21").plan.error(),
              AppError::conflict("No version of `old` matching * supports Minecraft 1.21"));
}

// Every package of a plan waits on disk until the last one is in: a catalogue that chains
// dependencies, or publishes huge sizes, is stopped while planning, before any download.
TEST(ModPlanner, APlanIsBoundedInPackagesAndPublishedBytes) {
    // m0 depends on m1, ..., each published with `size` bytes, `length` packages in all.
    auto chain = [](std::size_t length, std::uint64_t size) {
        Catalogue catalogue;
        for (std::size_t i = 0; i < length; ++i) {
            const std::string id = "m" + std::to_string(i);
            Json depends = Json::object();
            // The last package gets no dependency, so the chain ends after exactly `length`
            // requests instead of running into a missing mod.
            if (i + 1 < length) depends["m" + std::to_string(i + 1)] = "*";
            ModVersion v = version_of(id, "1.0", {{"depends", depends}});
            v.size = size;
            catalogue[id] = {v};
        }
        return catalogue;
    };
    constexpr std::uint64_t kGib = 1'073'741'824;
    struct Case {
        const char* label;
        Catalogue catalogue;
        std::optional<AppError> refused;
        // How many mods were asked for before planning ended, which pins the point of refusal and
        // not just the refusal itself.
        std::size_t fetched;
    };
    // Both bounds are inclusive: 64 packages pass, and so do 2 x 1 GiB or 4 x 512 MiB. The 65th
    // package is refused only once it has been requested, hence 65 fetches. With sizes just above
    // 1 GiB the first package fits and the second crosses the bound, hence 2. With the largest
    // 64-bit size the first one is already too big, so planning stops after 1 and no second size
    // is added to it.
    const Case cases[] = {
        {"64 packages", chain(64, 1), std::nullopt, 64},
        {"65 packages", chain(65, 1), AppError::invalid("Installing `m0` would take more than 64 mod packages"), 65},
        {"2 GiB in all", chain(2, kGib), std::nullopt, 2},
        {"2 GiB in four packages", chain(4, kGib / 2), std::nullopt, 4},
        {"2 GiB and a byte", chain(2, kGib + 1),
         AppError::invalid("Installing `m0` would download more than 2 GiB of mod packages"), 2},
        {"a size that would wrap the sum", chain(2, std::numeric_limits<std::uint64_t>::max()),
         AppError::invalid("Installing `m0` would download more than 2 GiB of mod packages"), 1},
    };
    for (const auto& c : cases) {
        auto w = walk(c.catalogue, "m0");
        EXPECT_EQ(w.fetched.size(), c.fetched) << c.label;
        if (c.refused) {
            ASSERT_FALSE(w.plan) << c.label;
            EXPECT_EQ(w.plan.error(), *c.refused) << c.label;
        } else {
            EXPECT_TRUE(w.plan) << c.label << ": " << w.plan.error().detail;
        }
    }
}

// Checks a finished plan against what will be in place with it. Conflicts are found in two
// directions: a planned mod that breaks another one, and an installed mod whose requirement the
// plan would no longer meet.
TEST(CheckModPlan, BreaksAndLostDependencies) {
    ModPlan plan;
    plan["new"] = PlannedMod{version_of("new", "2.0", {{"breaks", {{"oldmod", "*"}}}}), "new", false};
    const auto old_mod = installed("oldmod", "1.0");
    EXPECT_EQ(check_mod_plan(plan, {old_mod}).error(), AppError::conflict("new 2.0 is incompatible with Mod oldmod 1.0"));
    EXPECT_TRUE(check_mod_plan(plan, {installed("other", "1.0")}));

    // The broken mod is now part of the plan and nothing is installed, so planned mods must also
    // be checked against each other.
    plan["oldmod"] = PlannedMod{version_of("oldmod", "3.0"), "oldmod", true};
    EXPECT_EQ(check_mod_plan(plan, {}).error(), AppError::conflict("new 2.0 is incompatible with oldmod 3.0"));

    ModPlan lib;
    lib["lib"] = PlannedMod{version_of("lib", "2.0"), "lib", false};
    auto kit = installed("kit", "1.0", {{"lib", "^1"}});
    kit.name = "Kit";
    // `kit` itself is not in the plan. It is `lib` moving to 2.0 that leaves its `^1` unmet, so
    // installed mods have to be tested again after an update of something they use.
    EXPECT_EQ(check_mod_plan(lib, {kit}).error(), AppError::conflict("Kit requires lib ^1, but this would install 2.0"));
}

// The part file of a package as a download leaves it: written through `PackagePart`.
std::shared_ptr<PackagePart> part_holding(const fs::path& path, std::string_view bytes) {
    auto part = PackagePart::create(path, path.parent_path() / "parts.json");
    EXPECT_TRUE(part) << part.error().detail;
    EXPECT_TRUE((*part)->append(bytes));
    return *part;
}

class WritePackagesTest : public ::testing::Test {
protected:
    // Gives a package that has passed verification, with its part file in the mod directory. The
    // digest is taken from the bytes just built, so the check succeeds. A custom `file_name`
    // changes only the published name, which is where the package is to go; the part file keeps
    // its name from id and version.
    DownloadedPackage package(const std::string& id, const std::string& version, bool dependency,
                              const std::string& file_name = "") {
        // Doubled braces are literal braces for `fmt`, so the text becomes a JSON object with the
        // id and version filled in.
        const std::string bytes = make_mod_package(fmt::format(R"({{"id":"{}","version":"{}"}})", id, version));
        PlannedMod planned{version_of(id, version), id, dependency};
        planned.version.sha256 = hash_bytes_hex(bytes, HashKind::Sha256);
        if (!file_name.empty()) planned.version.file_name = file_name;
        auto part = part_holding(dir / (id + "-" + version + ".vornm.part"), bytes);
        auto verified = verify_downloaded_package(std::move(planned), *part);
        EXPECT_TRUE(verified) << verified.error().detail;
        return std::move(*verified);
    }
    testing::TempDir dir;
};

TEST_F(WritePackagesTest, ReplacesOlderFilesOnlyAfterTheIndexAndMergesTheDependencyFlag) {
    auto older_dep = installed("lib", "1.0", {}, {}, true);
    older_dep.file_name = "lib-1.0.vornm";
    auto older_user = installed("app", "1.0");
    // The entry is for version 1.0, but its file already has the name that the 2.0 package will
    // use. This sets up a replacement under the same name, while `lib` changes its name from 1.0
    // to 2.0.
    older_user.file_name = "app-2.0.vornm";
    write_file(dir / "lib-1.0.vornm", "old lib");
    write_file(dir / "app-2.0.vornm", "old app");
    ASSERT_TRUE(write_mod_index(dir.path(), {older_dep, older_user}));

    auto app = package("app", "2.0", true);
    // Read before the write, because the part file is gone from this path afterwards.
    const std::string app_bytes = read_file(app.part);
    auto written = write_downloaded_packages(dir.path(), {app, package("lib", "2.0", false)});
    ASSERT_TRUE(written) << written.error().detail;
    ASSERT_EQ(written->size(), 2u);
    // The flag survives only if both sides are dependencies. `app` comes in as one but was
    // installed by the user, and `lib` was one but is now requested, so both end up false.
    EXPECT_FALSE((*written)[0].dependency) << "a user-installed mod stays one when pulled in as a dependency";
    EXPECT_FALSE((*written)[1].dependency) << "a requested mod stops being a dependency";
    EXPECT_EQ((*written)[0].slug, "app");
    EXPECT_EQ((*written)[0].source, "catalog");
    EXPECT_EQ((*written)[0].sha256, hash_bytes_hex(app_bytes, HashKind::Sha256));
    EXPECT_EQ(read_file(dir / "app-2.0.vornm"), app_bytes) << "the same name is replaced in place";
    EXPECT_FALSE(fs::exists(dir / "lib-1.0.vornm"));
    EXPECT_FALSE(fs::exists(dir / "app-2.0.vornm.part"));
    EXPECT_FALSE(fs::exists(dir / "lib-2.0.vornm.part"));
    auto index = read_mod_index(dir.path());
    // Two entries, not four: the new ones take the place of the older entries with the same ids.
    ASSERT_EQ(index.size(), 2u);
}

TEST_F(WritePackagesTest, ABadNameOrPartStopsBeforeTheFirstMoveAndKeepsTheOlderPackage) {
    auto older = installed("lib", "1.0");
    older.file_name = "lib-1.0.vornm";
    auto theirs = installed("mine", "1.0");
    theirs.file_name = "mine-1.0.vornm";
    theirs.source = "local";
    write_file(dir / "lib-1.0.vornm", "old lib");
    write_file(dir / "mine-1.0.vornm", "their only copy");
    ASSERT_TRUE(write_mod_index(dir.path(), {older, theirs}));
    const std::string index_before = read_file(dir / kModIndexFile);

    struct Case {
        const char* label;
        // A function and not a ready package, because building one writes a part file, and one
        // case then swaps that file. Each case must do this inside the loop, just before its own
        // write.
        std::function<DownloadedPackage()> last;
        AppError expected;
    };
    const Case cases[] = {
        {"an unsafe name", [&] { return package("zed", "1.0", false, "../zed.vornm"); },
         AppError::integrity("unsafe package file name `../zed.vornm`")},
        {"the file of a mod imported since the plan was made",
         [&] { return package("zed", "1.0", false, "mine-1.0.vornm"); },
         AppError::conflict("`zed` would replace the file `mine-1.0.vornm` of `mine`")},
        {"a part file swapped after its check",
         [&] {
             auto zed = package("zed", "1.0", false);
             // Made before the verified file goes, so that it cannot reuse that file's inode.
             write_file(dir / "swap", "not what was verified");
             // The path in `zed` stays the same but now leads to another file with other bytes, so
             // a check made earlier on that path no longer holds.
             fs::rename(dir / "swap", zed.part);
             return zed;
         },
         AppError::integrity("zed-1.0.vornm changed after it was verified")},
    };
    for (const auto& c : cases) {
        // The good package comes first. If packages were checked and moved one by one, `lib` 2.0
        // would be in place and 1.0 perhaps gone before the bad one was reached.
        auto written = write_downloaded_packages(dir.path(), {package("lib", "2.0", false), c.last()});
        ASSERT_FALSE(written) << c.label;
        EXPECT_EQ(written.error(), c.expected) << c.label;
        EXPECT_EQ(read_file(dir / "lib-1.0.vornm"), "old lib") << c.label << ": the older package outlives it";
        EXPECT_EQ(read_file(dir / "mine-1.0.vornm"), "their only copy") << c.label;
        EXPECT_EQ(read_file(dir / kModIndexFile), index_before) << c.label;
        EXPECT_FALSE(fs::exists(dir / "lib-2.0.vornm")) << c.label << ": nothing moves before every check passed";
    }
    // `../zed.vornm` would resolve to this place, one level above the mod directory.
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "zed.vornm"));
}

// Tests the name check on the plan alone, before there are any files. A name may be taken over
// only from the same mod id, whether the holder is installed or planned.
TEST(PackageFileNames, RefusesANameThatHoldsAnotherModsFile) {
    auto local = installed("mine", "1.0");
    local.file_name = "mine-1.0.vornm";
    auto own = installed("cool", "1.0");
    own.file_name = "cool.vornm";
    auto named = [](const std::string& id, const std::string& file) {
        ModVersion v = version_of(id, "2.0");
        v.file_name = file;
        return PlannedMod{v, id, false};
    };
    struct Case {
        const char* label;
        std::vector<PlannedMod> plan;
        Result<std::vector<std::string>> expected;
    };
    const Case cases[] = {
        {"an installed mod's file", {named("cool", "mine-1.0.vornm")},
         fail(AppError::conflict("`cool` would replace the file `mine-1.0.vornm` of `mine`"))},
        {"an earlier package's file", {named("app", "x.vornm"), named("lib", "x.vornm")},
         fail(AppError::conflict("`lib` would replace the file `x.vornm` of `app`"))},
        {"its own older file, as an update does", {named("cool", "cool.vornm"), named("mine", "mine-1.0.vornm")},
         std::vector<std::string>{"cool.vornm", "mine-1.0.vornm"}},
        {"an unsafe name", {named("cool", ".vornm")}, fail(AppError::integrity("unsafe package file name `.vornm`"))},
    };
    for (const auto& c : cases) {
        ModPlan plan;
        // The plan is keyed by id, so `app` is looked at before `lib` whatever the order in the
        // case. That decides which of the two is named as the one replacing the other's file.
        for (const auto& p : c.plan) plan[p.id] = p;
        EXPECT_EQ(package_file_names(plan, {local, own}), c.expected) << c.label;
    }
}

TEST(VerifyDownloadedPackage, ChecksThePartFile) {
    testing::TempDir dir;
    const std::string bytes = make_mod_package(R"({"id":"bb","version":"1"})");
    PlannedMod planned{version_of("aa", "1"), "aa", false};
    // `planned` is captured by reference, so each call uses the digest set just before it.
    auto verify = [&](std::string_view content) {
        auto part = part_holding(dir / "aa-1.vornm.part", content);
        return verify_downloaded_package(planned, *part);
    };
    planned.version.sha256 = hash_bytes_hex(bytes, HashKind::Sha256);
    // `toupper` is undefined for negative values, hence the cast through `unsigned char`.
    for (auto& c : planned.version.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(verify(bytes).error(), AppError::integrity("package id `bb` does not match the catalogue id `aa`"))
        << "an upper-case digest matches, then the id is compared";
    planned.version.sha256 = hash_bytes_hex("other", HashKind::Sha256);
    // The id is still wrong here as well, so this error also shows that the digest is compared
    // before the package is read for its id.
    EXPECT_EQ(verify(bytes).error(), AppError::integrity("aa-1.vornm does not match its published SHA-256"));
    // Drops the first of the 64 hex digits. The remaining 63 are all correct, so a comparison
    // limited to the shorter length must not pass.
    planned.version.sha256 = hash_bytes_hex(bytes, HashKind::Sha256).substr(1);
    EXPECT_FALSE(verify(bytes)) << "a shorter digest never matches";

    const std::string good = make_mod_package(R"({"id":"aa","version":"1"})");
    planned.version.sha256 = hash_bytes_hex(good, HashKind::Sha256);
    auto verified = verify(good);
    ASSERT_TRUE(verified) << verified.error().detail;
    EXPECT_EQ(verified->sha256, hash_bytes_hex(good, HashKind::Sha256));
    EXPECT_EQ(verified->metadata.id, "aa");
    EXPECT_EQ(read_file(verified->part), good);
}

TEST(PlanModRemoval, CascadeOrderAndRefusals) {
    auto app = installed("app", "1", {{"liba", "*"}, {"libb", "*"}});
    auto liba = installed("liba", "1", {}, {}, true);
    auto libb = installed("libb", "1", {}, {}, true);
    auto user = installed("user", "1");
    auto orphan = installed("orphan", "1", {}, {}, true);

    // `user` stays although nothing needs it, because only mods marked as dependencies are cleaned
    // up along with the requested one.
    auto all = plan_mod_removal({app, liba, libb, user}, "app", false);
    ASSERT_TRUE(all);
    std::vector<std::string> removed;
    for (const auto& m : all->removed) removed.push_back(m.id);
    EXPECT_EQ(removed, (std::vector<std::string>{"app", "libb", "liba"})) << "the last one pushed goes first";
    ASSERT_EQ(all->remaining.size(), 1u);
    EXPECT_EQ(all->remaining[0].id, "user");

    EXPECT_EQ(plan_mod_removal({app, liba, libb}, "liba", false).error(),
              AppError::conflict("Mod liba is required by Mod app"));
    auto provider = installed("bundle", "1", {}, {"virt"});
    auto two = installed("two", "1", {{"virt", "*"}});
    auto three = installed("three", "1", {{"bundle", "*"}});
    // `two` needs `virt`, which `bundle` provides, and `three` needs `bundle` by its id. Both
    // count as dependents and are listed in the order of the input.
    EXPECT_EQ(plan_mod_removal({provider, two, three}, "bundle", false).error(),
              AppError::conflict("Mod bundle is required by Mod two, Mod three"));
    auto forced = plan_mod_removal({provider, two, three}, "bundle", true);
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->remaining.size(), 2u) << "dependents stay when forced";

    // A provided name can satisfy a dependency but cannot be used to remove the mod behind it;
    // removal looks up real ids.
    EXPECT_EQ(plan_mod_removal({provider}, "virt", false).error(), AppError::not_found("That mod is not installed"));

    auto still_needed = plan_mod_removal({app, liba, libb, installed("other", "1", {{"liba", "*"}})}, "app", false);
    ASSERT_TRUE(still_needed);
    // `app` and `libb` go, while `liba` and `other` stay. A dependency is dropped only when no
    // remaining mod requires it.
    EXPECT_EQ(still_needed->remaining.size(), 2u) << "liba is still needed by other";

    auto cleanup = plan_mod_removal({user, orphan}, "user", false);
    ASSERT_TRUE(cleanup);
    EXPECT_EQ(cleanup->removed.size(), 2u) << "an orphan left by an earlier removal goes with the next one";
}

}  // namespace
}  // namespace vorn
