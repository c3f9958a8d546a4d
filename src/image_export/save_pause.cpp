/*
 * An atomic holds the single pause hook. pause_for_test calls it when one is set and otherwise
 * does nothing.
 */
#include "image_export/save_pause.hpp"

#include <atomic>

namespace ossel::image_export {

namespace {
std::atomic<SavePause> installed{nullptr};
}  // namespace

void install_save_pause(SavePause pause) { installed.store(pause); }

void pause_for_test(const char* point) {
    if (const auto pause = installed.load()) pause(point);
}

}  // namespace ossel::image_export
