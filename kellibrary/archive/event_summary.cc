#include "kellibrary/archive/event_summary.h"

namespace kellibrary {

std::string SaveProcessEventSummary(const std::string& dir,
                                    const std::vector<std::string>& commands,
                                    const std::vector<std::string>& files,
                                    const std::string& eventType) {
  (void)dir;
  (void)commands;
  (void)files;
  (void)eventType;
  return "";
}

}  // namespace kellibrary
