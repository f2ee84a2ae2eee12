#include "repack/original.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>

#include "format/openarchive.h"

namespace velkor::repack {

namespace {

using platform::outcome;

constexpr std::string_view noteheading = "velkor applied";
// A note longer than this is none of velkor's.
constexpr std::uint64_t notelimit = 1 << 20;

struct note {
  outcome result = outcome::failed;
  std::vector<fingerprint> written{};
  std::optional<platform::filestatus> status{};  // the note's file, when there is one

  bool holds(const fingerprint& archive) const {
    return std::find(written.begin(), written.end(), archive) != written.end();
  }
};

std::optional<fingerprint> parseline(std::string_view line) {
  fingerprint read;
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const char* const end = line.data() + line.size();
  const auto length = std::from_chars(line.data(), line.data() + blank, read.length);
  const auto tables = std::from_chars(line.data() + blank + 1, end, read.tables, 16);
  if (length.ec != std::errc{} || length.ptr != line.data() + blank || tables.ec != std::errc{} ||
      tables.ptr != end) {
    return std::nullopt;
  }
  return read;
}

// What a note's text says; an empty list when it is none of velkor's.
std::vector<fingerprint> parsenote(std::string_view text) {
  std::vector<fingerprint> written;
  if (!text.starts_with(std::string(noteheading) + "\n")) return written;
  text.remove_prefix(noteheading.size() + 1);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return {};
    const std::optional<fingerprint> line = parseline(text.substr(0, end));
    if (!line) return {};
    written.push_back(*line);
    text.remove_prefix(end + 1);
  }
  return written;
}

// Most archives have no note: a rebuild asks only whether one is there.
note readnote(platform::filesystem& fs, const std::string& path) {
  const platform::filestatus there = fs.status(path);
  if (there.result == outcome::notfound) return {outcome::ok};
  if (there.result != outcome::ok) return {};
  platform::openedfile opened = fs.openstatus(path);
  if (opened.status.result == outcome::notfound) return {outcome::ok};
  if (opened.status.result != outcome::ok || !opened.file) return {};
  if (opened.status.size > notelimit) return {outcome::ok, {}, opened.status};
  std::string text(static_cast<std::size_t>(opened.status.size), '\0');
  if (!opened.file->readexact(0, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()})) {
    return {};
  }
  return {outcome::ok, parsenote(text), opened.status};
}

std::string notetext(const std::vector<fingerprint>& written) {
  std::string text(noteheading);
  text += '\n';
  for (const fingerprint& archive : written) {
    char hash[17];
    const auto end = std::to_chars(hash, hash + 16, archive.tables, 16).ptr;
    text += std::to_string(archive.length) + ' ' +
            std::string(16 - static_cast<std::size_t>(end - hash), '0') + std::string(hash, end) +
            '\n';
  }
  return text;
}

// A temporary file a run that was cut off left, removed unless a run that
// still lives writes it.
bool removeleftover(platform::filesystem& fs, report& problems, const std::string& temp) {
  const outcome removed = fs.remove(temp, platform::ifnotheld());
  if (removed == outcome::ok || removed == outcome::notfound) return true;
  problems.deletingfailed(temp);
  return false;
}

// Writes a file whole at `to` through a temporary name beside it: filled
// by `fill` (copying from `source`), flushed, and only then named, in place
// of the file `replacing` describes (as a rebuild replaces its archive) or
// where nothing has the name. False, with its line, when a step fails;
// nothing of the temporary file is left then.
bool writewhole(platform::filesystem& fs, report& problems, const std::string& to,
                const std::optional<platform::filestatus>& replacing, const std::string& source,
                const std::function<platform::copyresult(platform::outputfile&)>& fill) {
  const std::string temp = to + "_temp";
  const platform::createkind kind =
      replacing ? platform::createkind::rebuild : platform::createkind::temporary;
  if (!replacing && !removeleftover(fs, problems, temp)) return false;
  platform::createdfile created = fs.create(temp, kind);
  if (created.result != outcome::ok || !created.file) {
    problems.writingfailed(temp);
    return false;
  }
  const platform::copyresult filled = fill(*created.file);
  if (filled != platform::copyresult::ok || !created.file->flush()) {
    if (filled == platform::copyresult::readfailed) {
      problems.readingfailed(source);
    } else {
      problems.writingfailed(temp);
    }
    created.file->discard();
    return false;
  }
  const platform::commitresult committed = created.file->commit(to, replacing);
  if (!committed.named) {
    // One that could not take the access rights of the file it replaces was
    // never fit to be it.
    if (committed.result == outcome::unsupported) {
      problems.writingfailed(temp);
    } else {
      problems.renamingfailed(temp);
    }
    created.file->discard();
    return false;
  }
  // Named, but maybe not for good (a folder flush that failed).
  if (committed.result != outcome::ok) {
    problems.writingfailed(to);
    return false;
  }
  return true;
}

bool writenote(platform::filesystem& fs, report& problems, const std::string& archive,
               const note& old, const std::vector<fingerprint>& written) {
  const std::string text = notetext(written);
  return writewhole(fs, problems, notepath(archive), old.status, archive,
                    [&](platform::outputfile& file) {
                      const std::span<const std::uint8_t> bytes(
                          reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
                      return file.writeall(0, bytes) ? platform::copyresult::ok
                                                     : platform::copyresult::writefailed;
                    });
}

// A copy of the archive made whole under a temporary name, flushed, and only
// then given the name of the kept original: at every moment the archive or
// the copy holds it whole.
bool copyoriginal(platform::filesystem& fs, report& problems, const std::string& archive,
                  platform::inputfile& file, std::uint64_t length) {
  return writewhole(fs, problems, originalpath(archive), std::nullopt, archive,
                    [&](platform::outputfile& copy) { return copy.copyfrom(file, 0, 0, length); });
}

bool makeoriginal(platform::filesystem& fs, report& problems, const std::string& archive,
                  platform::inputfile& file, platform::filestatus& status) {
  const outcome linked = fs.link(archive, originalpath(archive));
  if (linked == outcome::ok) {
    const platform::filestatus now = fs.status(archive);
    if (now.result == outcome::ok && platform::samewrite(status, now)) {
      status = now;
      return true;
    }
    problems.readingfailed(archive);
    return false;
  }
  if (linked == outcome::unsupported) return copyoriginal(fs, problems, archive, file, status.size);
  problems.writingfailed(originalpath(archive));
  return false;
}

}  // namespace

fingerprint fingerprintof(std::uint64_t length, std::span<const std::uint8_t> tableblock) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const std::uint8_t byte : tableblock) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return {length, hash};
}

bool keeporiginal(platform::filesystem& fs, report& problems, const std::string& archive,
                  platform::inputfile& file, platform::filestatus& status, const fingerprint& now,
                  const fingerprint& next) {
  const note old = readnote(fs, notepath(archive));
  if (old.result != outcome::ok) {
    problems.readingfailed(notepath(archive));
    return false;
  }
  const std::string original = originalpath(archive);
  const platform::filestatus kept = fs.status(original);
  if (kept.result != outcome::ok && kept.result != outcome::notfound) {
    problems.readingfailed(original);
    return false;
  }
  // The archive is one velkor wrote, or the original itself: what is kept
  // stays, and the note gains the next one before it is in place.
  if (kept.result == outcome::ok && (old.holds(now) || kept.id == status.id)) {
    std::vector<fingerprint> written = old.written;
    if (written.empty()) written.push_back(now);
    if (!old.holds(next)) written.push_back(next);
    return writenote(fs, problems, archive, old, written);
  }
  // Put there by something else since: the archive as it stands is the
  // original now, and the one kept before is no longer its own.
  if (kept.result == outcome::ok && fs.remove(original, platform::ifsame(kept)) != outcome::ok) {
    problems.deletingfailed(original);
    return false;
  }
  return writenote(fs, problems, archive, old, {now, next}) &&
         makeoriginal(fs, problems, archive, file, status);
}

bool notenext(platform::filesystem& fs, report& problems, const std::string& archive,
              const fingerprint& next) {
  const note old = readnote(fs, notepath(archive));
  if (old.result != outcome::ok) {
    problems.readingfailed(notepath(archive));
    return false;
  }
  if (!old.status || old.written.empty() || old.holds(next)) return true;
  std::vector<fingerprint> written = old.written;
  written.push_back(next);
  return writenote(fs, problems, archive, old, written);
}

bool restorearchive(platform::filesystem& fs, report& problems, const std::string& path) {
  const platform::resolvedpath target = fs.resolvelink(path);
  if (target.result != outcome::ok) {
    problems.readingfailed(path);
    return false;
  }
  const std::string& archive = target.path;
  std::optional<format::openedarchive> opened =
      format::openarchive(fs, archive, format::archiveuse::rebuild, problems);
  if (!opened) return false;
  const std::string original = originalpath(archive);
  const platform::filestatus kept = fs.status(original);
  if (kept.result == outcome::notfound) {
    problems.filenotexists(original);
    // A note without its original tells nothing: a restore cut off after
    // its rename leaves one.
    fs.remove(notepath(archive), platform::always());
    return false;
  }
  const note old = readnote(fs, notepath(archive));
  if (kept.result != outcome::ok || old.result != outcome::ok) {
    problems.readingfailed(kept.result != outcome::ok ? original : notepath(archive));
    return false;
  }
  const fingerprint now = fingerprintof(opened->status.size, opened->tables.block());
  if (kept.id != opened->status.id && !old.holds(now)) {
    problems.replacedsince(archive);
    return false;
  }
  opened->file.reset();
  if (kept.id == opened->status.id) {
    // No apply took its place: the second name alone goes.
    if (fs.remove(original, platform::ifsame(kept)) != outcome::ok) {
      problems.deletingfailed(original);
      return false;
    }
  } else {
    // The original is held before it takes the archive's place: no other
    // run may find the path free meanwhile.
    platform::heldarchive hold = fs.holdarchive(original);
    if (hold.result != outcome::ok) {
      problems.readingfailed(original);
      return false;
    }
    opened->hold->letgoforreplace();
    if (fs.replace(original, archive, opened->status) != outcome::ok) {
      problems.renamingfailed(original);
      return false;
    }
    opened->hold = std::move(hold.hold);
  }
  const outcome removed = fs.remove(notepath(archive), platform::always());
  if (removed != outcome::ok && removed != outcome::notfound) {
    problems.deletingfailed(notepath(archive));
    return false;
  }
  return true;
}

}  // namespace velkor::repack
