#pragma once
// A test hook of the temporary-file writer, inert unless OSSELPAINT_SAVE_PAUSE_DIR is set: at a
// named point the writer leaves an empty file of that name in that folder and waits until it is
// removed, so that a test can kill the program at exactly that point.
namespace ossel::image_export {

// point: "written" (bytes flushed, the file still unnamed) or "renamed" (the new file in place,
// its descriptor still open).
void pause_for_test(const char* point);

}  // namespace ossel::image_export
