#include "TraceFiles/StateJson.h"

#include <string_view>
#include <vector>

#include "Platform/BoardStateWriter.h"
#include "Platform/Hex.h"

namespace peisim {

namespace {

using Json = nlohmann::ordered_json;

// JsonWriter's calls, building the values: the members of an object in the order written. Each
// container is made whole before it goes into its parent, and an object's members are gathered
// first: growing an object in place would copy the members already in it (its keys are const).
class TreeWriter {
 public:
  explicit TreeWriter(Json& root) : root_(root) {}
  TreeWriter& BeginObject() { return Open(true); }
  TreeWriter& BeginArray() { return Open(false); }
  TreeWriter& EndObject() { return Close(); }
  TreeWriter& EndArray() { return Close(); }
  TreeWriter& Key(std::string_view key) {
    key_ = key;
    return *this;
  }
  TreeWriter& String(std::string_view text) { return Put(Json(std::string(text))); }
  TreeWriter& Number(uint64_t value) { return Put(Json(value)); }
  TreeWriter& HexString(uint64_t value, int digits) { return Put(Json(sim::Hex(value, digits))); }

 private:
  struct Open_ {
    std::string key;  // its key in the object that holds it
    bool object;
    std::vector<std::pair<std::string, Json>> members;
    Json array = Json::array();
  };
  TreeWriter& Put(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (open_.back().object) {
      open_.back().members.emplace_back(std::move(key_), std::move(value));
      key_.clear();
    } else {
      open_.back().array.push_back(std::move(value));
    }
    return *this;
  }
  TreeWriter& Open(bool object) {
    open_.push_back({std::move(key_), object, {}});
    key_.clear();
    return *this;
  }
  TreeWriter& Close() {
    Open_ done = std::move(open_.back());
    open_.pop_back();
    Json value = std::move(done.array);
    if (done.object) {
      value = Json::object();
      auto& members = static_cast<Json::object_t::Container&>(value.get_ref<Json::object_t&>());
      members.reserve(done.members.size());
      for (auto& [key, member] : done.members) members.emplace_back(std::move(key), std::move(member));
    }
    key_ = std::move(done.key);
    return Put(std::move(value));
  }

  Json& root_;
  std::vector<Open_> open_;
  std::string key_;
};

}  // namespace

Json StateEventJson(const sim::TraceEvent& e) {
  Json event;
  TreeWriter out(event);
  out.BeginObject();
  out.Key("ev").String(e.kind == sim::EventKind::State ? "state" : e.kind == sim::EventKind::Boot ? "boot" : "initial");
  if (e.kind == sim::EventKind::Boot) out.Key("boot").Number(e.value);
  if (e.state()) sim::WriteBoardState(out, *e.state());
  out.EndObject();
  return event;
}

}  // namespace peisim
