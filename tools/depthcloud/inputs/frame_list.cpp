/*
 * Expands folder inputs into their frames while passing files through untouched, and separately
 * collects identities for the files that can be found.
 */
#include "inputs/frame_list.h"

#include "frames/colour_matching.h"
#include "system/reporter.h"

namespace depthcloud::tool {

bool gather_frames(const std::vector<std::string>& inputs, std::vector<std::string>& frames) {
  bool listed_all = true;
  for (const std::string& input : inputs) {
    if (!is_directory(input)) {
      frames.push_back(input);
      continue;
    }
    std::vector<std::string> listed;
    const std::string error = list_frames(input, listed);
    if (!error.empty()) {
      report_file_error(input, error);
      listed_all = false;
    }
    for (const std::string& f : listed) {
      // By the header's rule colour images have a pairing stem unlike their plain stem, so only
      // names the two agree on are frames.
      if (pairing_stem(f, false) == stem_of(f)) frames.push_back(f);
    }
  }
  return listed_all;
}

void note_inputs(const std::vector<const std::string*>& files, std::vector<FileId>& ids) {
  for (const std::string* file : files) {
    FileId id;
    if (!file->empty() && file_id_of(*file, id)) ids.push_back(id);
  }
}

}  // namespace depthcloud::tool
