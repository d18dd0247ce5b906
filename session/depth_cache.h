#pragma once

#include "depth_map.h"
#include "focus_map.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The depth map (or the focus mask) a session's runs, previews and clicks read, kept decoded
// between them, and what it became resampled to the working grids of the last few of them (and
// snapped to the photo's edges), so that a setting dragged with a depth map or a mask neither
// reads and decodes its file again nor refines it again each time. A file's map is kept while
// the file keeps its size and modification time; one without a file (the photo's own) until
// clear(). Safe to use from several threads; a copy starts empty.
class depth_cache {
public:
    depth_cache() = default;
    depth_cache(const depth_cache&) {}
    depth_cache& operator=(const depth_cache&);

    // The map `name` names, as `read` gives it, or the one kept when `name` is the same and,
    // for a file (`from_file`: `name` is its path), the file has the same size and
    // modification time. What `read` throws passes on, and nothing is kept then.
    std::shared_ptr<const depth_map> map(const std::string& name, bool from_file, const std::function<depth_map()>& read);

    // What `make` gives for `map` (the one map() gave last) at `place` with the refinement
    // `refine`, or what it gave before for the same.
    std::vector<float> depths(const std::shared_ptr<const depth_map>& map, const picture_placement& place, double refine,
                              const std::function<std::vector<float>()>& make);

    // Forgets every map: the photo has changed.
    void clear();

private:
    // The map kept, and what names it.
    struct kept_map {
        std::string name;
        std::optional<std::uintmax_t> size;                      // the file's, for a map from a file
        std::optional<std::filesystem::file_time_type> modified;
        std::shared_ptr<const depth_map> map;
    };
    // The kept map's depths on one grid.
    struct kept_depths {
        picture_placement place;
        double refine = 0.0;
        std::vector<float> depths;
    };

    std::mutex mutex_;
    std::optional<kept_map> map_;
    std::list<kept_depths> depths_;  // the newest first
};
