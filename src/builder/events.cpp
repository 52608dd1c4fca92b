/*
 * Turns the build's event payloads into JSON records with camelCase keys; a DoneEvent nests one
 * record per artifact under "artifacts".
 */
#include "builder/events.h"

namespace builder {

using util::json::Record;

Record Artifact::record() const {
  Record r = Record::object();
  r["target"] = target;
  r["path"] = path;
  r["size"] = size;
  return r;
}

Record TaskEvent::record() const {
  Record r = Record::object();
  r["target"] = target;
  r["status"] = status;
  r["durationMs"] = duration_ms;
  r["message"] = message;
  return r;
}

Record DoneEvent::record() const {
  // The artifact list is built fully and then moved in, before the outer object's other keys.
  Record list = Record::array();
  for (const auto& a : artifacts) list.push_back(a.record());
  Record r = Record::object();
  r["success"] = success;
  r["cancelled"] = cancelled;
  r["outputDir"] = output_dir;
  r["artifacts"] = std::move(list);
  r["durationMs"] = duration_ms;
  return r;
}

}  // namespace builder
