/*
 * Files each listed name by its lower-cased ASCII parts, so that a lookup can rule a name out from
 * memory; whatever the listing cannot settle counts as possibly there.
 */
#include "platform/foldernames.h"

#include <algorithm>

#include "tree/ascii.h"

namespace velkor::platform {

namespace {

bool inascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

}  // namespace

void foldernames::add(std::string_view entry) {
  const auto first = std::find_if_not(entry.begin(), entry.end(), inascii);
  if (first == entry.end()) {
    ascii_.insert(tree::asciilowered(entry));
    return;
  }
  // base() lands just past the last non-ASCII byte: "Abé1.TXT" is stored under "1.txt" with "ab".
  const auto last = std::find_if_not(entry.rbegin(), entry.rend(), inascii).base();
  others_.emplace(tree::asciilowered(std::string_view(last, entry.end())),
                  tree::asciilowered(std::string_view(entry.begin(), first)));
}

bool foldernames::mightcontain(std::string_view name) const {
  if (name.empty() || !std::all_of(name.begin(), name.end(), inascii)) return true;
  if (name.find_first_of("/\\") != std::string_view::npos) return true;
  if (name.back() == '.' || name.back() == ' ') return true;
  const std::string lower = tree::asciilowered(name);
  if (ascii_.contains(lower)) return true;
  if (others_.empty()) return false;
  const std::string_view whole(lower);
  // Goes on to the empty suffix, the key of entries that end outside ASCII. Prefix and suffix may
  // overlap within the name, which costs at most a needless lookup.
  for (std::size_t start = 0; start <= whole.size(); ++start) {
    const auto [from, to] = others_.equal_range(std::string(whole.substr(start)));
    for (auto it = from; it != to; ++it) {
      if (whole.starts_with(it->second)) return true;
    }
  }
  return false;
}

}  // namespace velkor::platform
