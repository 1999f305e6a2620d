#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "json/json_record.h"
#include "mods/mod_index.h"

namespace vorn {

struct AppState;

// One catalogue mod for which the catalogue would now choose a newer version.
struct ModUpdate {
    std::string id;
    std::string slug;
    std::string name;
    std::string current;
    std::string latest;
};

template <>
struct JsonRecord<ModUpdate> {
    static constexpr std::string_view name = "ModUpdate";
    using M = ModUpdate;
    static constexpr auto fields =
        std::make_tuple(required("id", &M::id), required("slug", &M::slug), required("name", &M::name),
                        required("current", &M::current), required("latest", &M::latest));
};

// What a removal leaves and takes: the remaining mods in listed order and the removed ones in
// removal order.
struct ModRemovalPlan {
    std::vector<InstalledMod> remaining;
    std::vector<InstalledMod> removed;
};

// The target goes first; then every dependency mod that nothing remaining needs any more, until
// none is left. Refuses while other mods depend on the target, unless forced.
Result<ModRemovalPlan> plan_mod_removal(std::vector<InstalledMod> listed, std::string_view id, bool force);

// Removes a mod and the dependency mods it leaves unneeded; the removed mods' names, in removal
// order.
Result<std::vector<std::string>> mod_remove(AppState& st, std::string_view profile_id, std::string_view id,
                                            bool force);

// The catalogue mods of the profile for which a newer version would be chosen now. Catalogue
// failures leave a mod out rather than failing the check.
boost::asio::awaitable<Result<std::vector<ModUpdate>>> mods_updates(AppState& st, std::string profile_id);

}  // namespace vorn
