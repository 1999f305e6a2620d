// The vanilla Minecraft files of a version against a loopback mirror of Mojang's hosts: the plan,
// its checked documents, the cached-version fallback and the asset objects it lists.

#include <gtest/gtest.h>

#include "fsutil/file_hash.h"
#include "installer/java_runtime.h"
#include "installer/vanilla_files.h"
#include "runtime/runtime.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/test_server.h"
#include "support/text_files.h"
#include "unit/runtime/task_runner.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using testing::TestResponse;

std::string sha1(std::string_view bytes) { return hash_bytes_hex(bytes, HashKind::Sha1); }

const std::string kHashA = sha1("object a");
// The same kind of hash in upper case, to show that its spelling is carried unchanged into
// addresses and file names. The cast to unsigned char is needed because toupper() is undefined for
// negative values.
const std::string kHashC = [] {
    std::string upper = sha1("object c");
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return upper;
}();

// One HTTPS server plays both the metadata host and the resources host, and it also serves the
// version's documents and jars. SetUp() leaves a complete, consistent version in place; a test
// changes routes, limits or files on disk, then calls prepare() and checks the plan, the files and
// the requests made.
class VanillaFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        HttpClientOptions options;
        // The server's certificate comes from the test authority, which the client would otherwise
        // not accept.
        options.test_ca_file = certs->ca_file().string();
        auto client = HttpClient::create(runtime.executor(), std::move(options));
        ASSERT_TRUE(client);
        http = std::move(*client);
        paths.data_dir = dir.path();
        paths.versions_dir = dir / "shared/versions";
        paths.assets_dir = dir / "shared/assets";
        // Five names, of which two objects count: "a.png" and its copy share one hash, "c.ogg" has
        // its own, "short" has 39 characters, and "bad" has 40 but ends in "g", which is no hex
        // digit.
        asset_index = fmt::format(
            R"({{"objects":{{"a.png":{{"hash":"{0}","size":8}},"copy-of-a.png":{{"hash":"{0}","size":8}},)"
            R"("c.ogg":{{"hash":"{1}","size":8}},"short":{{"hash":"{2}","size":1}},"bad":{{"hash":"{3}","size":1}}}}}})",
            kHashA, kHashC, kHashA.substr(1), std::string(39, 'a') + "g");
        // Has to come after the asset index is set, because the version document carries that
        // index's checksum and size.
        serve_version_document(version_document_with(""));
    }

    // Builds the document for the asset index as it is now, so a test that changes the index must
    // build it anew. The extra text goes in just before the last brace and must be empty or start
    // with a comma.
    std::string version_document_with(std::string_view extra) {
        return fmt::format(
            R"({{"assetIndex":{{"id":"19","sha1":"{}","size":{},"url":"{}/idx/19.json"}},)"
            R"("downloads":{{"client":{{"sha1":"{}","size":10,"url":"{}/jar/client.jar"}},)"
            R"("server":{{"sha1":"5e","size":3,"url":"{}/jar/server.jar"}}}}{}}})",
            sha1(asset_index), asset_index.size(), server->base_url(), sha1("client jar"), server->base_url(),
            server->base_url(), extra);
    }

    // Serves the document, the current asset index and a manifest that lists them. An empty
    // listed_sha1 means the document's true checksum; another value simulates a mismatch. The
    // document is taken by value, so a caller may pass the version_document member itself,
    // although the first line overwrites it.
    void serve_version_document(std::string document, std::string listed_sha1 = "") {
        version_document = std::move(document);
        server->route("GET", "/v/1.21.4.json", TestResponse::json(version_document));
        server->route("GET", "/idx/19.json", TestResponse::json(asset_index));
        // The second entry repeats the id with an address that has no route and a useless
        // checksum, so picking it instead of the first would fail.
        server->route("GET", "/mc/game/version_manifest_v2.json",
                      TestResponse::json(fmt::format(
                          R"({{"latest":{{}},"versions":[{{"id":"1.21.4","url":"{}/v/1.21.4.json","sha1":"{}"}},)"
                          R"({{"id":"1.21.4","url":"{}/v/second.json","sha1":"00"}}]}})",
                          server->base_url(), listed_sha1.empty() ? sha1(version_document) : listed_sha1,
                          server->base_url())));
    }

    // Built anew for each call, so limits that a test changes beforehand take effect on its next
    // prepare().
    MojangSource source() {
        MojangSource s{*http, runtime.blocking(), ServiceHosts{}};
        s.hosts.mojang_meta = server->base_url();
        s.hosts.mojang_resources = server->base_url() + "/objects";
        s.stall_limit = stall_limit;
        s.max_document_bytes = max_document_bytes;
        return s;
    }

    // Turns a task that never finished into an internal error, so the tests deal with one Result
    // only.
    Result<VanillaPlan> prepare(std::string version = "1.21.4") {
        auto out = testing::run_task(runtime, prepare_vanilla_files(source(), paths, std::move(version)));
        if (!out) return fail(AppError::internal("never finished"));
        return std::move(*out);
    }

    std::size_t requests_to(std::string_view target) {
        std::size_t n = 0;
        // The comparison adds 1 or 0. The whole target has to match, a query included.
        for (const auto& r : server->requests()) n += r.target == target;
        return n;
    }

    // The order matters: the server is started from the certificates, and the HTTP client is
    // released before the runtime whose executor it was given.
    std::shared_ptr<const testing::TestCertificates> certs = testing::TestCertificates::generate();
    std::unique_ptr<testing::TestServer> server = testing::TestServer::start_https(*certs);
    Runtime runtime;
    std::shared_ptr<HttpClient> http;
    testing::TempDir dir;
    DataPaths paths;
    std::string asset_index;
    std::string version_document;
    // Both limits start at the values an install uses. Tests lower them to reach a time-out or a
    // size failure quickly.
    std::chrono::milliseconds stall_limit = kTransferStallLimit;
    std::uint64_t max_document_bytes = kMaxMojangDocumentBytes;
};

TEST_F(VanillaFilesTest, PlansDistinctValidObjectsThenTheClientJar) {
    auto plan = prepare();
    ASSERT_TRUE(plan) << app_error_message(plan.error());
    ASSERT_EQ(plan->items.size(), 3u);  // a once, c; the short and the non-hex hash left out; the jar
    std::set<std::string> hashes;
    // Stops one short of the end, because the last item is the client jar and is checked
    // separately.
    for (std::size_t i = 0; i + 1 < plan->items.size(); ++i) {
        const auto& item = plan->items[i];
        hashes.insert(item.expected_hash);
        // Objects lie in a folder named by the first two characters of their hash, both in the
        // address and on disk.
        const auto folder = item.expected_hash.substr(0, 2);
        EXPECT_EQ(item.url, fmt::format("{}/objects/{}/{}", server->base_url(), folder, item.expected_hash));
        EXPECT_EQ(item.dest, paths.assets_dir / "objects" / folder / item.expected_hash);
        EXPECT_EQ(item.hash_kind, HashKind::Sha1);
        EXPECT_TRUE(item.accept_existing);
        EXPECT_EQ(item.size, 8u);
    }
    // Compared as a set, so the order of the objects among themselves is left open.
    EXPECT_EQ(hashes, (std::set<std::string>{kHashA, kHashC}));  // the upper-case hash keeps its case

    const auto& jar = plan->items.back();
    EXPECT_EQ(jar.url, server->base_url() + "/jar/client.jar");
    EXPECT_EQ(jar.dest, paths.versions_dir / "1.21.4/client.jar");
    EXPECT_EQ(jar.expected_hash, sha1("client jar"));
    EXPECT_EQ(jar.size, 10u);
    EXPECT_FALSE(jar.accept_existing);

    EXPECT_EQ(plan->asset_index, "19");
    EXPECT_EQ(plan->client_jar, paths.versions_dir / "1.21.4/client.jar");
    EXPECT_EQ(plan->resources_dir, paths.versions_dir / "1.21.4/resources");
    EXPECT_FALSE(plan->java_component);
    ASSERT_TRUE(plan->server);
    EXPECT_EQ(plan->server->url, server->base_url() + "/jar/server.jar");

    // Both documents are kept exactly as fetched, with nothing left beside them.
    EXPECT_EQ(testing::read_file(paths.versions_dir / "1.21.4/1.21.4.json"), version_document);
    EXPECT_EQ(testing::read_file(paths.assets_dir / "indexes/19.json"), asset_index);
    EXPECT_FALSE(std::filesystem::exists(paths.versions_dir / "1.21.4/1.21.4.json.part"));
    EXPECT_EQ(requests_to("/v/second.json"), 0u);  // the first of two equal ids

    // Again: only the version manifest goes over the network.
    server->clear_requests();
    ASSERT_TRUE(prepare());
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(VanillaFilesTest, BadVersionTextsFailBeforeAnyRequest) {
    // The version becomes a folder and file name, so separators and any ".." are refused, even
    // inside a longer text such as "1..2".
    for (const char* version : {"", "a/b", "a\\b", "1..2", ".."}) {
        auto plan = prepare(version);
        ASSERT_FALSE(plan) << version;
        EXPECT_EQ(plan.error(), AppError::integrity("bad Minecraft version in manifest")) << version;
    }
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(VanillaFilesTest, ManifestUnreachableUsesTheCachedDocument) {
    // The cached copy is taken as it stands: no checksum applies to it.
    const auto cached = version_document_with(R"(,"javaVersion":{"component":"java-runtime-delta"})");
    testing::write_file(paths.versions_dir / "1.21.4/1.21.4.json", cached);
    server->route("GET", "/mc/game/version_manifest_v2.json", TestResponse::text("down", 503));
    ::testing::internal::CaptureStderr();
    auto plan = prepare();
    const auto diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(plan) << app_error_message(plan.error());
    EXPECT_EQ(plan->java_component, "java-runtime-delta");
    EXPECT_EQ(diagnostics,
              "[installer] piston-meta unreachable (503 Service Unavailable); using cached version json\n");
    // The asset index is not on disk here, so it is still fetched, although the manifest was not
    // to be had.
    EXPECT_EQ(requests_to("/idx/19.json"), 1u);
}

TEST_F(VanillaFilesTest, ManifestFailuresWithoutFallback) {
    max_document_bytes = 4096;
    // 3000 bytes stay below the bound of 4096, so this answer fails for being cut and not for its
    // size: 20 bytes arrive and 2980 are missing.
    TestResponse cut = TestResponse::json(std::string(3000, ' '));
    cut.cut_after_bytes = 20;
    struct Case {
        const char* label;
        TestResponse manifest;
        bool cached;
        ErrorKind kind;
        std::string detail_start;
    };
    const Case cases[] = {
        {"unreachable without a cached document", TestResponse::text("down", 503), false, ErrorKind::Network,
         "503 Service Unavailable"},
        {"a body that is not JSON, even with a cache", TestResponse::json("<html>"), true, ErrorKind::Internal,
         "unexpected response from server: "},
        {"no such version, even with a cache", TestResponse::json(R"({"versions":[]})"), true, ErrorKind::NotFound,
         "Mojang has no Minecraft version 1.21.4"},
        // The host was reached: only an unreachable one lets the cached document stand in.
        {"a body cut short, even with a cache", cut, true, ErrorKind::Network, "transfer closed with 2980 bytes"},
        {"a body past its bound, even with a cache", TestResponse::json(std::string(5000, ' ')), true,
         ErrorKind::Internal, "unexpected response from server: the answer is larger than 4096 bytes"},
    };
    for (const auto& c : cases) {
        // Starts each case from an empty folder, so that a cached document is present only where
        // the case asks for one.
        std::filesystem::remove_all(paths.versions_dir);
        if (c.cached) testing::write_file(paths.versions_dir / "1.21.4/1.21.4.json", version_document);
        server->route("GET", "/mc/game/version_manifest_v2.json", c.manifest);
        auto plan = prepare();
        ASSERT_FALSE(plan) << c.label;
        EXPECT_EQ(plan.error().kind, c.kind) << c.label;
        EXPECT_TRUE(plan.error().detail.starts_with(c.detail_start)) << c.label << ": " << plan.error().detail;
        // Without a cache the folder did not exist before the call, so its absence shows that the
        // failure wrote nothing there.
        if (!c.cached) {
            EXPECT_FALSE(std::filesystem::exists(paths.versions_dir)) << c.label;
        }
    }
}

TEST_F(VanillaFilesTest, TheVersionDocumentOnDisk) {
    // Matching the listed checksum (written in upper case): used without a request.
    auto upper = sha1(version_document);
    // The listed checksum differs from the computed one only in case, which must still count as a
    // match.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    serve_version_document(version_document, upper);
    testing::write_file(paths.versions_dir / "1.21.4/1.21.4.json", version_document);
    ASSERT_TRUE(prepare());
    EXPECT_EQ(requests_to("/v/1.21.4.json"), 0u);

    // Differing: fetched again and replaced.
    testing::write_file(paths.versions_dir / "1.21.4/1.21.4.json", "stale");
    ASSERT_TRUE(prepare());
    // The count was 0 after the first half and nothing has cleared it, so this one request is the
    // refetch.
    EXPECT_EQ(requests_to("/v/1.21.4.json"), 1u);
    EXPECT_EQ(testing::read_file(paths.versions_dir / "1.21.4/1.21.4.json"), version_document);
}

TEST_F(VanillaFilesTest, DocumentFailures) {
    const auto url = server->base_url() + "/v/1.21.4.json";
    struct Case {
        const char* label;
        std::string document;
        std::string listed_sha1;  // "" for the document's own
        AppError error;
    };
    // The first two cases fail at the checksum: dropping one character leaves 39, and the other
    // value belongs to different bytes. The last two list their document's true checksum, so they
    // pass that step and fail at the index id, which names a file and so may be neither missing
    // nor contain a slash.
    const Case cases[] = {
        {"a checksum of 39 characters", version_document, sha1(version_document).substr(1),
         AppError::integrity(url + " does not match Mojang's checksum")},
        {"another document than listed", version_document, sha1("other"),
         AppError::integrity(url + " does not match Mojang's checksum")},
        {"asset index without id",
         R"({"assetIndex":{"sha1":"00","size":1,"url":"x"},"downloads":{"client":{"sha1":"00","size":1,"url":"x"}}})",
         "", AppError::integrity("bad asset index id")},
        {"asset index id with a slash",
         R"({"assetIndex":{"id":"a/b","sha1":"00","size":1,"url":"x"},"downloads":{"client":{"sha1":"0","size":1,"url":"x"}}})",
         "", AppError::integrity("bad asset index id")},
    };
    for (const auto& c : cases) {
        // A copy left on disk could spare the fetch that these cases are about.
        std::filesystem::remove_all(paths.versions_dir);
        serve_version_document(c.document, c.listed_sha1);
        auto plan = prepare();
        ASSERT_FALSE(plan) << c.label;
        EXPECT_EQ(plan.error(), c.error) << c.label;
    }
    // Nothing unverified was written.
    EXPECT_FALSE(std::filesystem::exists(paths.versions_dir / "1.21.4/1.21.4.json.part"));

    // The checksum is right and the id is valid, but the other fields are missing, so the failure
    // is one of reading the document.
    serve_version_document(R"({"assetIndex":{"id":"19"}})");
    auto malformed = prepare();
    ASSERT_FALSE(malformed);
    EXPECT_TRUE(malformed.error().detail.starts_with("malformed data: ")) << malformed.error().detail;
}

TEST_F(VanillaFilesTest, ADocumentPastItsBoundIsNeitherHeldNorWritten) {
    max_document_bytes = 4096;
    // The padding alone takes the document past 4096 bytes. Its listed checksum is correct, so the
    // size is the only reason to refuse it.
    serve_version_document(version_document_with(fmt::format(R"(,"padding":"{}")", std::string(5000, 'p'))));
    auto plan = prepare();
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), AppError::internal("unexpected response from server: the answer is larger than 4096 bytes"));
    // Not even the version's folder may be made for a document that was refused.
    EXPECT_FALSE(std::filesystem::exists(paths.versions_dir / "1.21.4"));

    // What an install uses: bounds far above any real document, and an overall time limit.
    MojangSource production{*http, runtime.blocking(), ServiceHosts{}};
    const auto request = mojang_document_request(production, server->base_url() + "/mc/game/version_manifest_v2.json");
    EXPECT_EQ(request.max_body_bytes, kMaxMojangDocumentBytes);
    EXPECT_EQ(request.timeout, kMojangDocumentTimeLimit);
}

TEST_F(VanillaFilesTest, OptionalPartsOfTheVersionDocument) {
    // A null "server" or "javaVersion" counts the same as a missing one. The client's short
    // checksum and address do no harm here, since planning does not download the jar.
    serve_version_document(
        fmt::format(R"({{"assetIndex":{{"id":"19","sha1":"{}","size":1,"url":"{}/idx/19.json"}},)"
                    R"("downloads":{{"client":{{"sha1":"ab","size":1,"url":"x"}},"server":null}},"javaVersion":null}})",
                    sha1(asset_index), server->base_url()));
    auto plan = prepare();
    ASSERT_TRUE(plan) << app_error_message(plan.error());
    EXPECT_FALSE(plan->java_component);
    EXPECT_FALSE(plan->server);

    // The index changes before the document is rebuilt, so that the new checksum and size match
    // it. The copies on disk from the first half no longer match what is listed and are fetched
    // again.
    asset_index = R"({"objects":{}})";
    serve_version_document(version_document_with(""));
    plan = prepare();
    ASSERT_TRUE(plan) << app_error_message(plan.error());
    ASSERT_EQ(plan->items.size(), 1u);
    EXPECT_EQ(plan->items[0].dest.filename(), "client.jar");
}

TEST_F(VanillaFilesTest, AStalledDocumentEndsAsTimedOut) {
    // Far below the 10 seconds the server holds back, so the limit ends the request long before
    // the answer could arrive. The manifest is served normally, and only the version document
    // stalls.
    stall_limit = 300ms;
    TestResponse stalled = TestResponse::json(version_document);
    stalled.stall = 10s;
    server->route("GET", "/v/1.21.4.json", stalled);
    auto plan = prepare();
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), AppError::network("timed out"));
}

// The host answered once its head came: silence after it is a failure of the request, never the
// unreachable host that lets a cached copy stand in.
TEST_F(VanillaFilesTest, AHeadThenSilenceIsNoUnreachableHost) {
    stall_limit = 300ms;
    // The head promises 100 bytes and then nothing follows, so the request has begun to be
    // answered but cannot complete.
    TestResponse silent = TestResponse::json(std::string(100, ' '));
    silent.stall_after_head = 10s;

    // A perfectly usable copy is on disk, so a wrong fallback would succeed and be noticed.
    testing::write_file(paths.versions_dir / "1.21.4/1.21.4.json", version_document);
    server->route("GET", "/mc/game/version_manifest_v2.json", silent);
    auto plan = prepare();
    ASSERT_FALSE(plan) << "the cached version document stood in";
    EXPECT_EQ(plan.error(), AppError::network("timed out"));

    // The Java runtime index keeps a copy of its own and has to follow the same rule, so the same
    // silence is tried on it.
    const std::filesystem::path copy = runtimes_dir(paths.data_dir) / "all.json";
    testing::write_file(copy, R"({"linux":{}})");
    server->route("GET", std::string(kJavaRuntimeIndexPath), silent);
    auto runtime_plan = testing::run_task(runtime, prepare_java_runtime(source(), "java-runtime-delta", paths.data_dir));
    // The first check is that the task finished; the second looks at the result inside it.
    ASSERT_TRUE(runtime_plan);
    ASSERT_FALSE(*runtime_plan) << "the kept runtime index stood in";
    EXPECT_EQ(runtime_plan->error(), AppError::network("timed out"));
}

TEST_F(VanillaFilesTest, ThePlanDownloadsThroughThePool) {
    // The server offers the objects at the addresses the plan should build, the second with its
    // hash in upper case. An address in another spelling would find no route.
    server->serve_bytes("/objects/" + kHashA.substr(0, 2) + "/" + kHashA, "object a");
    server->serve_bytes("/objects/" + kHashC.substr(0, 2) + "/" + kHashC, "object c");
    server->serve_bytes("/jar/client.jar", "client jar");
    auto plan = prepare();
    ASSERT_TRUE(plan);
    auto counters = std::make_shared<ProgressCounters>();
    std::atomic<bool> cancel{false};
    auto done = testing::run_task(
        runtime, download_all(plan->items, DownloadContext{*http, runtime.blocking(), counters, cancel}, 8));
    ASSERT_TRUE(done && *done);
    EXPECT_EQ(testing::read_file(plan->client_jar), "client jar");
    // The file on disk keeps the upper-case name, both in the folder and in the file itself.
    EXPECT_EQ(testing::read_file(paths.assets_dir / "objects" / kHashC.substr(0, 2) / kHashC), "object c");
    // Two objects and the client jar. The server jar is not among the plan's items and is not
    // counted.
    EXPECT_EQ(counters->files_done.load(), 3u);
}

}  // namespace
}  // namespace vorn
