/*
 * Drives the external minisign tool to make a key pair and sign data, passing everything through
 * files in the signer's temporary folder. The constructor must have made key.sec before sign_text
 * can use it; sign then only adds base64 around the text that sign_text returns. Tool failures are
 * reported as test expectations, so execution continues after one.
 */
#include "support/minisign_signer.h"

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <vector>

#include "support/text_files.h"

extern char** environ;

namespace vorn::testing {

namespace {

// Runs the tool with its output discarded; the exit status tells.
bool run_minisign(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = "minisign";
    argv.push_back(program.data());
    // posix_spawnp wants non-const pointers but does not change the strings. They point into args
    // and program, which must stay alive until the spawn returns.
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as standard input, a prompt would meet end of file instead of waiting.
    // Standard error is not redirected, so the tool's complaints can still show in the test's
    // output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string base64_encode(const std::string& bytes) {
    // The length macro counts a terminating NUL: 3 bytes give 4 characters plus 1, so the buffer
    // is 5 long until pop_back leaves 4.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

MinisignSigner::MinisignSigner() {
    bool made = run_minisign({"-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
    EXPECT_TRUE(made) << "the minisign tool could not make a key pair (is it installed?)";
}

std::string MinisignSigner::public_key_base64() const { return base64_encode(read_file(dir_ / "key.pub")); }

std::string MinisignSigner::sign_text(const std::string& bytes, const std::string& trusted_comment, bool legacy) const {
    // The counter gives each signature its own files, data0 with data0.minisig, then data1 and so
    // on, so that an earlier result is not overwritten.
    const auto name = "data" + std::to_string(next_++);
    const auto data = dir_ / name;
    const auto sig = dir_ / (name + ".minisig");
    write_file(data, bytes);
    std::vector<std::string> args = {"-S", "-s", (dir_ / "key.sec").string(), "-m", data.string(),
                                     "-x", sig.string(), "-t", trusted_comment};
    if (legacy) args.push_back("-l");
    EXPECT_TRUE(run_minisign(args)) << "minisign could not sign";
    return read_file(sig);
}

std::string MinisignSigner::sign(const std::string& bytes, const std::string& trusted_comment, bool legacy) const {
    return base64_encode(sign_text(bytes, trusted_comment, legacy));
}

}  // namespace vorn::testing
