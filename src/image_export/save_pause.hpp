#pragma once
// A point in the temporary-file writer where a test may hold a save, so that it can kill the
// program at exactly that point. The program installs nothing and never waits here; only the
// test build of the executable (osselpaint-test-hooks) installs a pause.
namespace ossel::image_export {

// point: "written" (bytes flushed, the file still unnamed) or "renamed" (the new file in place,
// its descriptor still open).
using SavePause = void (*)(const char* point);

// Installed once, before the first save.
void install_save_pause(SavePause pause);

// Runs the installed pause, if any.
void pause_for_test(const char* point);

// The test build's pause, inert unless OSSELPAINT_SAVE_PAUSE_DIR is set: it leaves an empty file
// named after the point in that folder and waits until it is removed. Defined in
// save_pause_from_environment.cpp, which only the test build links.
void pause_until_marker_removed(const char* point);

}  // namespace ossel::image_export
