#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vorn {

// SHA-256 fed piece by piece, for content that is never held whole.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(std::string_view bytes);
    // The digest as lower-case hex; the stream is spent afterwards.
    std::string finish_hex();

private:
    struct Context;
    std::unique_ptr<Context> ctx_;
};

}  // namespace vorn
