#include "depth_cache.h"

#include <system_error>

namespace {

// The grids kept: those of a preview, of See the Depth and of Apply, and one more; and the
// values they may hold together (32 MiB), so that a full-resolution run keeps none.
constexpr std::size_t KEPT_GRIDS = 4;
constexpr std::size_t KEPT_VALUES = std::size_t{1} << 23;

} // namespace

depth_cache& depth_cache::operator=(const depth_cache&)
{
    clear();
    return *this;
}

std::shared_ptr<const depth_map> depth_cache::map(const std::string& name, bool from_file,
                                                  const std::function<depth_map()>& read)
{
    kept_map named{name, std::nullopt, std::nullopt, nullptr};
    if (from_file) {
        // Looked at before the file is read: a change while it is read shows at the next call.
        std::error_code size_error, time_error;
        const std::uintmax_t size = std::filesystem::file_size(name, size_error);
        const std::filesystem::file_time_type modified = std::filesystem::last_write_time(name, time_error);
        // A file that cannot be looked at is read as it is, and read gives its error.
        if (size_error || time_error) return std::make_shared<const depth_map>(read());
        named.size = size;
        named.modified = modified;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    if (map_ && map_->name == named.name && map_->size == named.size && map_->modified == named.modified) return map_->map;
    named.map = std::make_shared<const depth_map>(read());
    map_ = std::move(named);
    depths_.clear();
    return map_->map;
}

std::vector<float> depth_cache::depths(const std::shared_ptr<const depth_map>& map, const picture_placement& place,
                                       double refine, const std::function<std::vector<float>()>& make)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!map_ || map_->map != map) return make();
    for (auto kept = depths_.begin(); kept != depths_.end(); ++kept)
        if (kept->place == place && kept->refine == refine) {
            std::vector<float> found = kept->depths;
            depths_.splice(depths_.begin(), depths_, kept);
            return found;
        }
    std::vector<float> made = make();
    if (made.size() > KEPT_VALUES) return made;
    depths_.push_front({place, refine, made});
    std::size_t values = 0;
    for (const kept_depths& kept : depths_) values += kept.depths.size();
    while (depths_.size() > KEPT_GRIDS || values > KEPT_VALUES) {
        values -= depths_.back().depths.size();
        depths_.pop_back();
    }
    return made;
}

void depth_cache::clear()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    map_.reset();
    depths_.clear();
}
