/*
 * Models in memory a file system that can lose power: one table of nodes holds what running code
 * sees, a second holds what has reached stable storage. Paths are resolved by `walk` to node ids,
 * changes go to the first table through `make`, `name` and `unname`, and `flushfile` and
 * `flushfolder` carry them to the second. Open files, folders and holds keep an id and a reference
 * to this shared state, which they lock in their calls, so they must not outlive the model. `load`
 * fills both tables from a real folder, views flatten either table into paths, and `materialize`
 * writes such a view back to disk.
 */
#include "tests/support/modelfilesystem.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <utility>

#include "platform/comparefile.h"
#include "tree/ascii.h"

namespace velkor::testing {

namespace {

using platform::outcome;

enum class nodetype { file, folder, link };

// A file, folder or link, by its identity. A folder's entries are keyed by
// the name as the file system compares names, and keep the name as made.
struct node {
  nodetype type = nodetype::file;
  // Used by files alone; `target` below is used by links alone and `entries` by folders alone, so
  // code must look at `type` before it reads one of them.
  std::vector<std::uint8_t> bytes;
  std::string target;
  // Maps the compared key to the name as made and the node's id. Two entries, in one folder or in
  // two, may give the same id: that is how a hard link is kept.
  std::map<std::string, std::pair<std::string, std::uint64_t>> entries;
  std::uint64_t changed = 0;
  std::uint64_t modified = 0;
  bool readonly = false;
};

// Every node ever made stays: an open file outlives its names, and a state
// after a power cut may name a file the page cache no longer does.
using nodes = std::map<std::uint64_t, node>;

// Ids start here and count up, which leaves 0 free to mean "nothing there" in `found` and in
// `walk`'s `start`.
constexpr std::uint64_t rootid = 1;
constexpr std::uint64_t second = 1000000000;

bool isseparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// Empty parts vanish, so "/a//b/" gives "a" and "b", and "/" gives none. "." and ".." are kept for
// `walk` to act on. On Windows the drive is an ordinary first part: "C:\a" gives "C:" and "a".
std::vector<std::string> partsof(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : path) {
    if (!isseparator(c)) {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(std::move(part));
      // A moved-from string has an unspecified value, so it is emptied before the next part is
      // gathered.
      part.clear();
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

bool absolute(const std::string& path) {
#ifdef _WIN32
  return path.size() >= 2 && path[1] == ':';
#else
  return path.starts_with('/');
#endif
}

// Works on the text alone and looks nothing up: "/a/b" gives "/a", "/a" gives "/", and a bare "a"
// gives ".".
std::string directoryof(const std::string& path) {
  std::size_t cut = path.size();
  while (cut > 0 && !isseparator(path[cut - 1])) --cut;
  if (cut == 0) return ".";
  if (cut == 1) return path.substr(0, 1);
  return path.substr(0, cut - 1);
}

// A path as the calls take it and back: UTF-8 on Windows, bytes on POSIX.
std::string nativestring(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::filesystem::path nativepath(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

// Where a path leads: the folder holding its last part and what that part
// names there (0: nothing), or why it leads nowhere.
struct found {
  // `ok` with an `id` of 0 means that the folder exists and the name in it is free, so callers
  // must test both. `ok` with a `parent` of 0 means that the path ended at a folder by ".", ".."
  // or the root, where there is no entry to add, rename or remove.
  outcome result = outcome::failed;
  std::uint64_t parent = 0;
  std::string name;
  std::uint64_t id = 0;
  std::vector<std::string> canonical;  // the names from the root to it
};

found nowhere(outcome why) { return {why, 0, {}, 0, {}}; }

platform::filestatus failedstatus(outcome why) {
  platform::filestatus status;
  status.result = why;
  return status;
}

}  // namespace

// The state that the model and its handles share. The lock is recursive because public calls use
// one another while holding it, as `unflushedfolders` uses `cached` and `remove` uses
// `openstatus`. The helpers below take no lock themselves: whoever calls them must hold it.
struct modelfilesystem::internals {
  explicit internals(modelfilesystem& owner) : model(owner) {
    cache[rootid].type = nodetype::folder;
    // The root has to be in both tables from the start, so that a durable view has a folder to
    // begin at.
    stable = cache;
    cwd = nativestring(std::filesystem::current_path());
  }

  modelfilesystem& model;
  std::recursive_mutex lock;
  nodes cache;
  nodes stable;
  std::uint64_t nextid = rootid + 1;
  // Counted in units of which `second` makes one second. It starts well above zero and moves only
  // forward.
  std::uint64_t clock = 1000 * second;
  // Archives holds are on: how many readers, or -1 for a rebuild.
  std::map<std::uint64_t, int> held;
  std::set<std::uint64_t> writing;  // temporary files whose writer lives
  std::vector<std::string> events;
  std::uint64_t folderflushes = 0;
  std::string cwd;

  // Entries must be looked up, added and erased by this key, never by the raw name, or a model
  // that ignores case would hold "A" and "a" side by side.
  std::string key(const std::string& name) const {
    return model.settings_.ignorecase ? tree::asciilowered(name) : name;
  }
  // Gives a new, later stamp at each call, so that two changes in a row never share one unless
  // `frozenstamp` hides it.
  std::uint64_t tick() { return clock += 1000; }
  void note(std::string event) { events.push_back(std::move(event)); }

  // Follows `path` from the root (or from the folder `start` for a relative
  // name inside it), every link on the way followed, the last one only when
  // `followlast` says so.
  found walk(const std::string& path, bool followlast, std::uint64_t start = 0) {
    std::vector<std::string> parts = partsof(path);
    // The folders passed so far, the root at the bottom. Links are replaced by their targets
    // before anything is pushed, so ".." leaves the folder a link led to, not the one that holds
    // the link.
    std::vector<std::uint64_t> stack{rootid};
    std::vector<std::string> canonical;
    if (start != 0) {
      stack.push_back(start);
    } else if (!absolute(path)) {
      std::vector<std::string> here = partsof(cwd);
      parts.insert(parts.begin(), here.begin(), here.end());
    }
    std::deque<std::string> rest(parts.begin(), parts.end());
    int links = 0;
    while (!rest.empty()) {
      const std::string part = rest.front();
      rest.pop_front();
      if (part == ".") continue;
      if (part == "..") {
        // At the root ".." stays at the root, as on POSIX; the bottom of the stack is never
        // popped.
        if (stack.size() > 1) stack.pop_back();
        if (!canonical.empty()) canonical.pop_back();
        continue;
      }
      const node& folder = cache[stack.back()];
      // A file may have been pushed as if it were a folder; it is caught here, when a further name
      // is looked for in it.
      if (folder.type != nodetype::folder) return nowhere(outcome::notfound);
      const auto entry = folder.entries.find(key(part));
      const bool last = rest.empty();
      if (entry == folder.entries.end()) {
        if (!last) return nowhere(outcome::notfound);
        // A missing last part is no error: for "/d/new" with only "d" there, the result is `ok`
        // with the id of "d" as parent, "new" as name and 0 as id. Creating calls build on this. A
        // link to nothing that is followed ends here too, at the free name it points to.
        canonical.push_back(part);
        return {outcome::ok, stack.back(), part, 0, canonical};
      }
      const std::uint64_t child = entry->second.second;
      const node& what = cache[child];
      if (what.type == nodetype::link && (!last || followlast)) {
        // Links that lead round in a circle would keep filling `rest` for ever; the 41st link
        // followed in one walk ends it as failed.
        if (++links > 40) return nowhere(outcome::failed);
        const std::vector<std::string> target = partsof(what.target);
        if (absolute(what.target)) {
          stack.resize(1);
          canonical.clear();
        }
        // The target's parts go ahead of what is left. With "l" a link to "d/e", "/l/x" leaves
        // "d", "e", "x" to follow. A relative target starts at the folder holding the link,
        // because that is still on top of the stack; an absolute one has just cut the stack back
        // to the root.
        rest.insert(rest.begin(), target.begin(), target.end());
        continue;
      }
      // The name as made goes in, not as asked for, so where case is ignored a path typed "README"
      // comes back as "ReadMe" if the file was made so.
      canonical.push_back(entry->second.first);
      if (last) return {outcome::ok, stack.back(), entry->second.first, child, canonical};
      stack.push_back(child);
    }
    // The path ends at a folder ("." or ".." last, or the root).
    return {outcome::ok, 0, "", stack.back(), canonical};
  }

  // `id` must be a node that exists, since indexing the map would add an empty one. The first half
  // of the identity is 1 for all nodes, so they all count as being on one volume.
  platform::filestatus statusof(std::uint64_t id) {
    const node& n = cache[id];
    platform::filestatus status;
    status.result = outcome::ok;
    status.kind =
        n.type == nodetype::folder ? platform::entrykind::directory : platform::entrykind::file;
    status.size = n.type == nodetype::file ? n.bytes.size() : 0;
    status.id = {1, id};
    // With `frozenstamp` set both times read the same however often the file is written, so a
    // caller cannot tell a change by its stamps.
    status.changed = model.settings_.frozenstamp.value_or(n.changed);
    status.modified = model.settings_.frozenstamp.value_or(n.modified);
    return status;
  }

  // The node has no name yet. Until `name` puts it in a folder it can be reached by its id alone,
  // which is how an unnamed pending file lives.
  std::uint64_t make(nodetype type) {
    const std::uint64_t id = nextid++;
    node& made = cache[id];
    made.type = type;
    made.changed = made.modified = tick();
    return id;
  }

  // An entry with the same key is overwritten without a word; callers that must not replace look
  // first, and those that rename over a file rely on it. The node's change time moves but not its
  // modification time, since naming a file writes none of its bytes.
  void name(std::uint64_t folder, const std::string& entry, std::uint64_t id) {
    node& parent = cache[folder];
    parent.entries[key(entry)] = {entry, id};
    parent.changed = parent.modified = cache[id].changed = tick();
  }

  // Takes away the name and leaves the node, so handles open on it go on reading and writing. A
  // name that is not there changes nothing, the clock included.
  void unname(std::uint64_t folder, const std::string& entry) {
    node& parent = cache[folder];
    const auto named = parent.entries.find(key(entry));
    if (named == parent.entries.end()) return;
    cache[named->second.second].changed = tick();
    parent.entries.erase(named);
    parent.changed = parent.modified = clock;
  }

  // The file's bytes, as the page cache holds them, reach stable storage.
  void flushfile(std::uint64_t id) {
    if (!model.settings_.stablestorage) return;
    // The whole node is copied, so later writes to the cached one do not show in stable storage
    // until the next flush.
    node copy = cache[id];
    copy.entries.clear();
    stable[id] = std::move(copy);
  }

  // The folder's names reach stable storage; a file first named by them
  // holds there only what a flush of its own put there.
  void flushfolder(std::uint64_t id) {
    // Counted before the setting is looked at, so the number is right even when stable storage is
    // not modelled.
    ++folderflushes;
    if (!model.settings_.stablestorage) return;
    node& kept = stable[id];
    kept.type = nodetype::folder;
    kept.entries = cache[id].entries;
    for (const auto& [entry, named] : kept.entries) {
      // A node already there keeps the bytes of its own last flush. One met for the first time
      // gets its name but no content: a file written with "abc", named and never flushed comes
      // back empty after the power cut, and a new folder comes back without entries until it is
      // flushed itself.
      if (stable.contains(named.second)) continue;
      node fresh = cache[named.second];
      fresh.bytes.clear();
      fresh.entries.clear();
      stable[named.second] = std::move(fresh);
    }
  }

  // Compares spelling and ids as well as keys, so a file replaced under the same name counts as a
  // difference. A folder that stable storage has never seen is never the same, even when empty.
  bool samenames(std::uint64_t id) {
    const auto kept = stable.find(id);
    return kept != stable.end() && kept->second.entries == cache[id].entries;
  }
};

namespace {

using internals = modelfilesystem::internals;

// Reads the live node by id, so it sees writes made after it was opened and still works once the
// file has lost its name.
class modelinput final : public platform::inputfile {
 public:
  modelinput(internals& state, std::uint64_t id) : state_(state), id_(id) {}
  bool readexact(std::uint64_t offset, std::span<std::uint8_t> into) override {
    const std::lock_guard locked(state_.lock);
    const std::vector<std::uint8_t>& bytes = state_.cache[id_].bytes;
    // The length is compared with what is left after `offset`, because adding the two could wrap
    // round. Of 10 bytes, 3 asked for at offset 8 are refused as 3 is more than 2, and nothing is
    // copied.
    if (offset > bytes.size() || into.size() > bytes.size() - offset) return false;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    return true;
  }

 private:
  internals& state_;
  std::uint64_t id_;
};

// Turns the result of a walk into what an opening call answers. A free name, which `walk` reports
// as `ok`, becomes `notfound`, and a folder gives a good status with a null file, so callers must
// test the file before they read.
platform::openedfile openat(internals& state, const found& at) {
  if (at.result != outcome::ok) return {failedstatus(at.result), nullptr};
  if (at.id == 0) return {failedstatus(outcome::notfound), nullptr};
  platform::openedfile opened{state.statusof(at.id), nullptr};
  if (opened.status.kind == platform::entrykind::file) {
    opened.file = std::make_unique<modelinput>(state, at.id);
  }
  return opened;
}

// Bound to the folder's id and not its path, so it keeps to the same folder when that is renamed.
// Links among the names looked up are followed.
class modelfolder final : public platform::folderhandle {
 public:
  modelfolder(internals& state, std::uint64_t id) : state_(state), id_(id) {}
  outcome lookup(const std::string& name) override {
    const std::lock_guard locked(state_.lock);
    const found at = state_.walk(name, true, id_);
    if (at.result != outcome::ok) return at.result;
    return at.id != 0 ? outcome::ok : outcome::notfound;
  }
  platform::openedfile openstatus(const std::string& name) override {
    const std::lock_guard locked(state_.lock);
    return openat(state_, state_.walk(name, true, id_));
  }
  std::optional<std::vector<std::string>> list() override {
    const std::lock_guard locked(state_.lock);
    std::vector<std::string> names;
    for (const auto& [key, named] : state_.cache[id_].entries) names.push_back(named.first);
    return names;
  }

 private:
  internals& state_;
  std::uint64_t id_;
};

// One holder's share of the count in `held`, given back when it is destroyed, or on Windows
// already when the archive is about to be replaced.
class modelhold final : public platform::archivehold {
 public:
  modelhold(internals& state, std::uint64_t id) : state_(state), id_(id) {}
  ~modelhold() override { letgo(); }
  void letgoforreplace() override {
#ifdef _WIN32
    letgo();
#endif
  }

 private:
  void letgo() {
    const std::lock_guard locked(state_.lock);
    // Letting go may be asked for twice, before the replace and again by the destructor. A second
    // pass would take away a count that by then belongs to another holder.
    if (done_) return;
    done_ = true;
    int& holders = state_.held[id_];
    // One of three readers leaves 2, the last one leaves 0, and a rebuild's -1 goes to 0 as well.
    holders = holders > 0 ? holders - 1 : 0;
  }
  internals& state_;
  std::uint64_t id_;
  bool done_ = false;
};

// A file being written, whose ending depends on its kind: `commit` gives it a final name and
// `discard` drops it. Writes reach the cache alone; `flush` makes the bytes durable, and must come
// before the file is closed.
class modeloutput final : public platform::outputfile {
 public:
  modeloutput(internals& state, std::string path, platform::createkind kind, std::uint64_t id,
              bool named)
      : outputfile(std::move(path)), kind_(kind), state_(state), id_(id), named_(named) {}
  ~modeloutput() override {
    const std::lock_guard locked(state_.lock);
    // A writer that goes away without a commit or discard leaves its temporary file in place, but
    // no longer as one in use, so a `notheld` removal can then take it.
    state_.writing.erase(id_);
  }

  bool writeall(std::uint64_t offset, std::span<const std::uint8_t> from) override {
    const std::lock_guard locked(state_.lock);
    if (!open_) return false;
    node& file = state_.cache[id_];
    // A write past the end fills the gap with zeros, and one inside the file does not shorten it.
    if (file.bytes.size() < offset + from.size()) file.bytes.resize(offset + from.size());
    std::copy(from.begin(), from.end(), file.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    file.changed = file.modified = state_.tick();
    return true;
  }
  platform::copyresult copyfrom(platform::inputfile& from, std::uint64_t fromoffset,
                                std::uint64_t tooffset, std::uint64_t length) override {
    return platform::copybychunks(from, fromoffset, *this, tooffset, length);
  }
  bool flush() override {
    const std::lock_guard locked(state_.lock);
    if (!open_) return false;
    state_.flushfile(id_);
    state_.note("flush " + path());
    return true;
  }
  bool close() override {
    open_ = false;
    return true;
  }
  platform::commitresult commit(const std::string& to,
                                const std::optional<platform::filestatus>& replacing) override {
    const std::lock_guard locked(state_.lock);
    switch (kind()) {
      case platform::createkind::pending:
        // A pending file that does have a name comes about on Windows alone, when unnamed files
        // are off: elsewhere `create` has already made it a temporary one.
        return named_ ? movenew(to) : link(to);
      case platform::createkind::temporary:
        close();
        return movenew(to);
      case platform::createkind::rebuild:
        // Not closed first, unlike a temporary one: `replace` refuses a file that is closed, so a
        // rebuild must be committed before `close` is called.
        return replace(to, replacing);
    }
    return {};
  }
  outcome discard() override {
    const std::lock_guard locked(state_.lock);
    close();
    state_.writing.erase(id_);
    if (!named_) return outcome::ok;
    const found at = state_.walk(path(), false);
    // After a commit, or when something else has taken the temporary name, the path no longer
    // leads to this file; what stands there now is left alone.
    if (at.id != id_) return outcome::notfound;
    state_.unname(at.parent, at.name);
    state_.note("remove " + path());
    return outcome::ok;
  }

 private:
  // A file without a name takes one only where nothing has it.
  platform::commitresult link(const std::string& to) {
    const found at = state_.walk(to, false);
    // Closed before the checks, so that a commit which fails ends the writing too. The new name is
    // in the cache only: no folder is flushed here, so a power cut may still lose it.
    close();
    if (at.result != outcome::ok || at.parent == 0) return {outcome::failed, false};
    if (at.id != 0) return {outcome::exists, false};
    state_.name(at.parent, at.name, id_);
    state_.note("name " + to);
    return {outcome::ok, true};
  }

  // From its temporary name to `to`, only where nothing has that name; what
  // is not moved goes.
  platform::commitresult movenew(const std::string& to) {
    // The writer is done whether or not the move succeeds, so the file stops counting as in use
    // before anything is checked.
    state_.writing.erase(id_);
    const found from = state_.walk(path(), false);
    const found at = state_.walk(to, false);
    if (from.id == 0 || at.result != outcome::ok || at.parent == 0 || at.id != 0) {
      if (from.id != 0 && kind() == platform::createkind::temporary) {
        state_.unname(from.parent, from.name);
      }
      return {at.id != 0 ? outcome::exists : outcome::failed, false};
    }
    state_.unname(from.parent, from.name);
    state_.name(at.parent, at.name, from.id);
    state_.note("rename " + path() + " " + to);
    return {outcome::ok, true};
  }

  // Over the archive in one step, then the folder flushed: only then is the
  // rename durable.
  platform::commitresult replace(const std::string& to,
                                 const std::optional<platform::filestatus>& replacing) {
    const found from = state_.walk(path(), false);
    if (!replacing || !open_ || from.id != id_) return {};
    // The target is walked twice. This walk follows links to find the file that must still be the
    // one in `replacing`; the later one does not, so the name itself is what the rename takes
    // over.
    const found old = state_.walk(to, true);
    if (old.result != outcome::ok || old.id == 0) return {};
    if (!platform::samefile(*replacing, state_.statusof(old.id))) return {};
    if (state_.cache[old.id].type == nodetype::file && state_.cache[old.id].readonly) return {};
    const found at = state_.walk(to, false);
    if (at.result != outcome::ok || at.parent == 0) return {};
    state_.unname(from.parent, from.name);
    // Overwrites the old entry in one step, so `to` is never missing, and the old node stays for
    // those who have it open.
    state_.name(at.parent, at.name, id_);
    state_.note("rename " + path() + " " + to);
    close();
    const std::string folder = directoryof(to);
    const auto& fails = state_.model.settings().folderflushfails;
    // The second member says whether the rename took place. Here it did, in the cache, but stable
    // storage still has the old names, so a caller must not treat this failure as if the old
    // archive were still in place.
    if (fails && fails(folder)) return {outcome::failed, true};
    state_.flushfolder(at.parent);
    state_.note("flush folder " + folder);
    return {outcome::ok, true};
  }

  platform::createkind kind() const { return kind_; }

  platform::createkind kind_;
  internals& state_;
  std::uint64_t id_;
  bool named_;
  bool open_ = true;
};

// The tree below the folder `id`, each folder's names from `entriesof` and
// each file's bytes from `nodeof`.
template <typename entriesfunction, typename nodefunction>
void viewunder(std::uint64_t id, const std::string& prefix, entriesfunction entriesof,
               nodefunction nodeof, modelview& into, int depth = 0) {
  // Bounds the recursion whatever the entries lead to; what lies deeper than that is left out of
  // the view.
  if (depth > 64) return;
  const auto* entries = entriesof(id);
  if (entries == nullptr) return;
  for (const auto& [key, named] : *entries) {
    const node* n = nodeof(named.second);
    if (n == nullptr) continue;
    // Paths in a view are joined with "/" on Windows too, and have no leading separator.
    const std::string path = prefix + named.first;
    if (n->type == nodetype::folder) {
      into[path] = {platform::entrykind::directory, ""};
      viewunder(named.second, path + "/", entriesof, nodeof, into, depth + 1);
    } else if (n->type == nodetype::link) {
      into[path] = {platform::entrykind::other, n->target};
    } else {
      into[path] = {platform::entrykind::file, std::string(n->bytes.begin(), n->bytes.end())};
    }
  }
}

// Looks without adding: indexing the map would put an empty node into stable storage and change
// what later views show.
const node* lookin(const nodes& from, std::uint64_t id) {
  const auto found = from.find(id);
  return found == from.end() ? nullptr : &found->second;
}

}  // namespace

modelfilesystem::modelfilesystem(modelsettings settings)
    : settings_(std::move(settings)), state_(std::make_unique<internals>(*this)) {}

// Defined here because `internals` is complete only in this file, and destroying the owning
// pointer needs the whole type.
modelfilesystem::~modelfilesystem() = default;

// Copies a real tree into the model under the same absolute path. Folders above `root` are made
// when missing, without the other things that stand beside them on disk.
void modelfilesystem::load(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const std::lock_guard locked(state_->lock);
  internals& s = *state_;
  std::uint64_t folder = rootid;
  std::vector<std::string> parts = partsof(nativestring(root));
  if (!absolute(nativestring(root))) {
    std::vector<std::string> here = partsof(s.cwd);
    parts.insert(parts.begin(), here.begin(), here.end());
  }
  for (const std::string& part : parts) {
    const auto entry = s.cache[folder].entries.find(s.key(part));
    if (entry != s.cache[folder].entries.end()) {
      folder = entry->second.second;
      continue;
    }
    const std::uint64_t made = s.make(nodetype::folder);
    s.name(folder, part, made);
    folder = made;
  }
  for (auto entry = fs::recursive_directory_iterator(root);
       entry != fs::recursive_directory_iterator(); ++entry) {
    const std::string path = nativestring(entry->path());
    const found at = s.walk(path, false);
    std::uint64_t made = 0;
    // Asked first, because `is_directory` follows a link and would take a link to a folder for the
    // folder.
    if (entry->is_symlink()) {
      made = s.make(nodetype::link);
      s.cache[made].target = nativestring(fs::read_symlink(entry->path()));
    } else if (entry->is_directory()) {
      made = s.make(nodetype::folder);
    } else {
      made = s.make(nodetype::file);
      std::ifstream in(entry->path(), std::ios::binary);
      s.cache[made].bytes.assign(std::istreambuf_iterator<char>(in), {});
      s.cache[made].readonly =
          (fs::status(entry->path()).permissions() & fs::perms::owner_write) == fs::perms::none;
    }
    // The iterator gives a folder before what is in it, so the parent that the walk found is
    // already in the model.
    s.name(at.parent, at.name, made);
  }
  // Everything loaded counts as durable, as if it had been on the disk long before. The clock then
  // jumps, so later changes are at least ten seconds newer than what was loaded.
  s.stable = s.cache;
  s.clock += 10 * second;
}

modelview modelfilesystem::cached(const std::string& root) {
  const std::lock_guard locked(state_->lock);
  internals& s = *state_;
  modelview view;
  viewunder(
      s.walk(root, true).id, "", [&](std::uint64_t id) { return &s.cache[id].entries; },
      [&](std::uint64_t id) { return lookin(s.cache, id); }, view);
  return view;
}

// What a power cut now would leave. `root` itself is found through the cache; from there down both
// names and bytes come from stable storage, and a root that is not there gives an empty view.
modelview modelfilesystem::durable(const std::string& root) {
  const std::lock_guard locked(state_->lock);
  internals& s = *state_;
  modelview view;
  viewunder(
      s.walk(root, true).id, "",
      [&](std::uint64_t id) {
        const node* n = lookin(s.stable, id);
        return n ? &n->entries : nullptr;
      },
      [&](std::uint64_t id) { return lookin(s.stable, id); }, view);
  return view;
}

// The tree as if all had reached the disk but the names in `folder`, which are those of its last
// flush. A file made there since is missing and one removed there since is back, with its bytes,
// as the cache keeps nodes that have lost their names.
modelview modelfilesystem::durableexcept(const std::string& root, const std::string& folder) {
  const std::lock_guard locked(state_->lock);
  internals& s = *state_;
  const std::uint64_t lost = s.walk(folder, true).id;
  modelview view;
  viewunder(
      s.walk(root, true).id, "",
      [&](std::uint64_t id) {
        const node* n = lookin(id == lost ? s.stable : s.cache, id);
        return n ? &n->entries : nullptr;
      },
      [&](std::uint64_t id) { return lookin(s.cache, id); }, view);
  return view;
}

// Gives the folders whose names a power cut would change, as full paths beginning with `root` as
// it was passed.
std::vector<std::string> modelfilesystem::unflushedfolders(const std::string& root) {
  const std::lock_guard locked(state_->lock);
  internals& s = *state_;
  std::vector<std::string> folders;
  const std::uint64_t top = s.walk(root, true).id;
  if (top != 0 && !s.samenames(top)) folders.push_back(root);
  for (const auto& [path, entry] : cached(root)) {
    if (entry.kind != platform::entrykind::directory) continue;
    const std::string full = root + platform::separator + path;
    if (!s.samenames(s.walk(full, false).id)) folders.push_back(full);
  }
  return folders;
}

std::vector<std::string> modelfilesystem::log() {
  const std::lock_guard locked(state_->lock);
  return state_->events;
}

std::uint64_t modelfilesystem::folderflushes() {
  const std::lock_guard locked(state_->lock);
  return state_->folderflushes;
}

void modelfilesystem::setclock(std::uint64_t now) {
  const std::lock_guard locked(state_->lock);
  // Never goes back, so a stamp given later is not older than one given before.
  state_->clock = std::max(state_->clock, now);
}

platform::outcome modelfilesystem::exists(const std::string& path) {
  const std::lock_guard locked(state_->lock);
  const found at = state_->walk(path, true);
  if (at.result != outcome::ok) return at.result;
  return at.id != 0 ? outcome::ok : outcome::notfound;
}

platform::filestatus modelfilesystem::status(const std::string& path) {
  const std::lock_guard locked(state_->lock);
  const found at = state_->walk(path, true);
  if (at.result != outcome::ok) return failedstatus(at.result);
  if (at.id == 0) return failedstatus(outcome::notfound);
  return state_->statusof(at.id);
}

platform::openedfile modelfilesystem::openstatus(const std::string& path) {
  const std::lock_guard locked(state_->lock);
  return openat(*state_, state_->walk(path, true));
}

std::unique_ptr<platform::folderhandle> modelfilesystem::openfolder(const std::string& path) {
  const std::lock_guard locked(state_->lock);
  const found at = state_->walk(path, true);
  // A path that leads to no folder still gets a handle, one that asks this file system by whole
  // paths, so the caller need not handle a null and each lookup tells what is wrong.
  if (at.id == 0 || state_->cache[at.id].type != nodetype::folder) {
    return std::make_unique<platform::pathfolder>(*this, path);
  }
  return std::make_unique<modelfolder>(*state_, at.id);
}

// Follows the links at the end of the path and keeps the rest as the caller spelled it: with
// "/a/l" a link to "b" the answer is "/a/b". When the link leads to nothing, the path it led to
// comes back with `notfound`.
platform::resolvedpath modelfilesystem::resolvelink(const std::string& path) {
  const std::lock_guard locked(state_->lock);
  std::string current = path;
  for (int links = 0; links <= 40; ++links) {
    const found at = state_->walk(current, false);
    if (at.result != outcome::ok) return {at.result, current};
    if (at.id == 0) return {outcome::notfound, current};
    const node& n = state_->cache[at.id];
    if (n.type != nodetype::link) return {outcome::ok, current};
    current = absolute(n.target) ? n.target : directoryof(current) + platform::separator + n.target;
  }
  return {};
}

platform::resolvedpath modelfilesystem::resolvefolder(const std::string& path) {
  const std::lock_guard locked(state_->lock);
  const found at = state_->walk(path, true);
  if (at.result != outcome::ok) return {at.result, {}};
  if (at.id == 0) return {outcome::notfound, {}};
  std::string resolved;
  for (const std::string& part : at.canonical) {
#ifdef _WIN32
    resolved += resolved.empty() ? part : "\\" + part;
#else
    resolved += "/" + part;
#endif
  }
  // The root has no names on the way to it, so the text would be empty; a lone separator stands
  // for it.
  return {outcome::ok, resolved.empty() ? std::string(1, platform::separator) : resolved};
}

platform::volumefacts modelfilesystem::volume(const std::string& path) {
  const auto window =
      settings_.changewindowat ? settings_.changewindowat(path) : settings_.changewindow;
  return {window, settings_.unnamedfiles};
}

// Acts as another program writing to the file: the same node gets new bytes and stamps, so its
// identity stays while its times move. Nothing goes to the log or to stable storage, and a missing
// path is ignored.
void modelfilesystem::put(const std::string& path, const std::string& content) {
  const std::lock_guard locked(state_->lock);
  const found at = state_->walk(path, true);
  if (at.id == 0) return;
  node& file = state_->cache[at.id];
  file.bytes.assign(content.begin(), content.end());
  file.changed = file.modified = state_->tick();
}

platform::createdfile modelfilesystem::create(const std::string& path, platform::createkind kind) {
  using platform::createkind;
  const std::lock_guard locked(state_->lock);
  internals& s = *state_;
  // The last link is not followed, so a link standing at the path counts as a name already taken,
  // not as a way to the file behind it.
  found at = s.walk(path, false);
  if (at.result != outcome::ok || at.parent == 0) {
    return {at.result == outcome::ok ? outcome::failed : at.result, nullptr, {}};
  }
  if (kind == createkind::rebuild) {
    if (at.id != 0 && s.cache[at.id].type == nodetype::folder)
      return {outcome::failed, nullptr, {}};
    // A leftover at the rebuild's path loses its name and a new node takes it. Emptying the old
    // one instead would change the bytes under any handle still open on it.
    if (at.id != 0) s.unname(at.parent, at.name);
    const std::uint64_t made = s.make(nodetype::file);
    s.name(at.parent, at.name, made);
    s.note("create " + path);
    return {outcome::ok, std::make_unique<modeloutput>(s, path, kind, made, true), {1, made}};
  }
  if (kind == createkind::pending && settings_.unnamedfiles) {
    // No name is taken and none is checked: a file already at the final path shows as `exists` at
    // the commit.
    const std::uint64_t made = s.make(nodetype::file);
    s.note("create unnamed " + path);
    return {outcome::ok, std::make_unique<modeloutput>(s, path, kind, made, false), {}};
  }
#ifndef _WIN32
  // Where no file is kept without a name, a pending one is a temporary one.
  kind = createkind::temporary;
#endif
  if (at.id != 0) return {outcome::busy, nullptr, {}};
  const std::uint64_t made = s.make(nodetype::file);
  s.name(at.parent, at.name, made);
  // Marks the file as having a live writer, which makes a `notheld` removal answer `busy` until it
  // is committed, discarded or its handle is destroyed.
  if (kind == createkind::temporary) s.writing.insert(made);
  s.note("create " + path);
  return {outcome::ok, std::make_unique<modeloutput>(s, path, kind, made, true), {}};
}

platform::outcome modelfilesystem::remove(const std::string& path,
                                          const platform::removecondition& condition) {
  using platform::removecondition;
  const std::lock_guard locked(state_->lock);
  internals& s = *state_;
  const found at = s.walk(path, false);
  if (at.result != outcome::ok) return at.result;
  if (at.id == 0) return outcome::notfound;
  if (at.parent == 0) return outcome::failed;
    // Windows refuses a folder's removal as a file's with access denied.
#ifdef _WIN32
  if (s.cache[at.id].type == nodetype::folder) return outcome::denied;
#else
  if (s.cache[at.id].type == nodetype::folder) return outcome::failed;
#endif
  switch (condition.when) {
    case removecondition::kind::none:
      break;
    case removecondition::kind::samefile:
    case removecondition::kind::samebytes: {
      // The lock is held from this check to the removal below, so the file cannot change or be
      // exchanged in between through this model.
      const platform::openedfile opened = openstatus(path);
      if (opened.status.result != outcome::ok) return opened.status.result;
      if (condition.when == removecondition::kind::samefile) {
        if (!platform::samefile(condition.expected, opened.status)) return outcome::failed;
        break;
      }
      if (!opened.file || !platform::samewrite(condition.expected, opened.status)) {
        return outcome::failed;
      }
      // The bytes are compared only once the status agrees, over the expected size and from
      // `offset` in `against`, which must be set for this kind of condition.
      if (platform::comparebytes(*opened.file, 0, *condition.against, condition.offset,
                                 condition.expected.size) != platform::comparison::same) {
        return outcome::failed;
      }
      break;
    }
    case removecondition::kind::notheld:
      if (s.writing.contains(at.id)) return outcome::busy;
      break;
  }
  s.unname(at.parent, at.name);
  s.note("remove " + path);
  return outcome::ok;
}

platform::outcome modelfilesystem::makefolder(const std::string& path) {
  const std::lock_guard locked(state_->lock);
  internals& s = *state_;
  const found at = s.walk(path, false);
  if (at.result != outcome::ok) return at.result;
  // A folder already there, or a link to one, counts as success, so `ok` does not tell whether it
  // was made by this call. A file there, or a link to nothing, fails.
  if (at.id != 0) {
    const found there = s.walk(path, true);
    return there.id != 0 && s.cache[there.id].type == nodetype::folder ? outcome::ok
                                                                       : outcome::failed;
  }
  if (at.parent == 0) return outcome::failed;
  s.name(at.parent, at.name, s.make(nodetype::folder));
  s.note("folder " + path);
  return outcome::ok;
}

// A second name where nothing has that name, durable once its folder is
// flushed; it moves the file's change time, as a real one does.
platform::outcome modelfilesystem::link(const std::string& path, const std::string& to) {
  const std::lock_guard locked(state_->lock);
  internals& s = *state_;
  if (!settings_.hardlinks) return outcome::unsupported;
  const found from = s.walk(path, true);
  if (from.result != outcome::ok) return from.result;
  if (from.id == 0) return outcome::notfound;
  if (s.cache[from.id].type != nodetype::file) return outcome::failed;
  const found at = s.walk(to, false);
  if (at.result != outcome::ok || at.parent == 0) return outcome::failed;
  if (at.id != 0) return outcome::exists;
  // Both names now give one id, so a write through either shows under both, and removing one
  // leaves the other whole.
  s.name(at.parent, at.name, from.id);
  s.note("link " + path + " " + to);
  return outcome::ok;
}

// Over `to` in one step while it is the file described, then the folder
// flushed, as a rebuild's commit renames.
platform::outcome modelfilesystem::replace(const std::string& path, const std::string& to,
                                           const platform::filestatus& replacing) {
  const std::lock_guard locked(state_->lock);
  internals& s = *state_;
  const found from = s.walk(path, false);
  if (from.result != outcome::ok) return from.result;
  if (from.id == 0) return outcome::notfound;
  const found old = s.walk(to, true);
  if (old.result != outcome::ok) return old.result;
  if (old.id == 0) return outcome::notfound;
  if (!platform::samefile(replacing, s.statusof(old.id))) return outcome::failed;
  if (s.cache[old.id].type == nodetype::file && s.cache[old.id].readonly) return outcome::failed;
  const found at = s.walk(to, false);
  if (at.result != outcome::ok || at.parent == 0) return outcome::failed;
  // Two names of one file: a rename between them changes nothing.
  if (at.id == from.id) return outcome::ok;
  s.unname(from.parent, from.name);
  s.name(at.parent, at.name, from.id);
  s.note("rename " + path + " " + to);
  const std::string folder = directoryof(to);
  const auto& fails = settings_.folderflushfails;
  // The names have already moved in the cache by now, so here `failed` means that the rename is
  // not durable, not that it did not happen.
  if (fails && fails(folder)) return outcome::failed;
  s.flushfolder(at.parent);
  s.note("flush folder " + folder);
  return outcome::ok;
}

platform::outcome modelfilesystem::removedirectory(const std::string& path) {
  const std::lock_guard locked(state_->lock);
  internals& s = *state_;
  const found at = s.walk(path, false);
  if (at.result != outcome::ok) return at.result;
  // A link to a folder is not followed and so answers `notfound`, as a file does; `remove` takes
  // those.
  if (at.id == 0 || s.cache[at.id].type != nodetype::folder) return outcome::notfound;
  if (!s.cache[at.id].entries.empty()) return outcome::notempty;
  if (at.parent == 0) return outcome::failed;
  s.unname(at.parent, at.name);
  s.note("remove folder " + path);
  return outcome::ok;
}

platform::heldarchive modelfilesystem::holdarchive(const std::string& path,
                                                   platform::holdkind kind) {
  const std::lock_guard locked(state_->lock);
  const found at = state_->walk(path, true);
  if (at.result != outcome::ok) return {at.result, nullptr};
  if (at.id == 0) return {outcome::notfound, nullptr};
  // Counted by node and not by path, so a link or a second name for the archive meets the same
  // hold. A new entry starts at 0, free.
  int& holders = state_->held[at.id];
  const bool reading = kind == platform::holdkind::read;
  // Readers share: with two of them the count is 2, a third is let in and a rebuild is told
  // `held`. A rebuild sets -1, which keeps out both kinds.
  if (holders < 0 || (!reading && holders > 0)) return {outcome::held, nullptr};
  holders = reading ? holders + 1 : -1;
  return {outcome::ok, std::make_unique<modelhold>(*state_, at.id)};
}

namespace {

void putentry(const std::filesystem::path& at, const modelentry& entry) {
  namespace fs = std::filesystem;
  if (entry.kind == platform::entrykind::directory) {
    fs::create_directories(at);
  } else if (entry.kind == platform::entrykind::other) {
    fs::create_symlink(nativepath(entry.content), at);
  } else {
    std::ofstream out(at, std::ios::binary);
    out.write(entry.content.data(), static_cast<std::streamsize>(entry.content.size()));
  }
}

void removeentry(const std::filesystem::path& at) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  // Windows will not delete a read-only file, so write permission is added first. An error in this
  // is dropped, as `remove_all` throws if the entry cannot go.
  fs::permissions(at, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(at);
}

}  // namespace

void materialize(const modelview& view, const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) removeentry(entry.path());
  // A view is sorted by path, so a folder comes before what it holds and exists when its files are
  // written.
  for (const auto& [path, entry] : view) putentry(root / nativepath(path), entry);
}

// Brings `root` from one view to another by touching only what differs. `shown` must be what the
// folder holds now, since entries equal in both views are taken to be there and are not looked at.
// With "a/x" holding "1" in `shown` and "2" in `view`, folder "a" stays while "a/x" is removed and
// written anew.
void materialize(const modelview& view, const std::filesystem::path& root, const modelview& shown) {
  // What stands at `path` in `from` stands as well in `to`: a folder stays
  // a folder, whatever it holds.
  const auto stays = [](const modelview& from, const modelview& to, const std::string& path) {
    const auto there = to.find(path);
    const modelentry& entry = from.at(path);
    return there != to.end() && there->second.kind == entry.kind &&
           (entry.kind == platform::entrykind::directory || there->second == entry);
  };
  // Deepest first: a path sorts after the folder that holds it.
  for (auto at = shown.rbegin(); at != shown.rend(); ++at) {
    // All removals come before the first write, so that a name which turns from a folder into a
    // file, or back, is free when the new entry is put there.
    if (!stays(shown, view, at->first)) removeentry(root / nativepath(at->first));
  }
  for (const auto& [path, entry] : view) {
    if (!stays(view, shown, path)) putentry(root / nativepath(path), entry);
  }
}

}  // namespace velkor::testing
