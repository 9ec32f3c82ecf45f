// Pattern search over the file system (see path_glob in path.hpp).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mylo/utils/tramble/values/path.hpp"
#include "mylo/utils/tramble/values/utf8.hpp"

namespace mylo {

namespace {

// The character at s[i]: its code point and length in bytes. A byte that
// starts no well-formed UTF-8 character is one character of its own, kept
// apart from every real code point.
std::size_t next_char(std::string_view s, std::size_t i, std::uint32_t& cp) {
  std::size_t n = decode_utf8(s, i, cp);
  if (n == 0) {
    cp = 0x110000u + static_cast<unsigned char>(s[i]);
    n = 1;
  }
  return n;
}

// The end of the bracket expression opening at p[i] ('['), one past its ']',
// or npos when it is not closed.
std::size_t bracket_end(std::string_view p, std::size_t i) {
  std::size_t j = i + 1;
  if (j < p.size() && p[j] == '!') ++j;
  if (j < p.size() && p[j] == ']') ++j;
  while (j < p.size() && p[j] != ']') ++j;
  return j < p.size() ? j + 1 : std::string_view::npos;
}

// Whether the character cp is in the set body (between the brackets).
bool in_set(std::string_view body, std::uint32_t cp) {
  bool negate = !body.empty() && body.front() == '!';
  if (negate) body.remove_prefix(1);
  bool found = false;
  std::size_t k = 0;
  while (k < body.size()) {
    std::uint32_t lo = 0;
    std::size_t n = next_char(body, k, lo);
    if (k + n < body.size() && body[k + n] == '-' && k + n + 1 < body.size()) {
      std::uint32_t hi = 0;
      std::size_t m = next_char(body, k + n + 1, hi);
      if (lo <= cp && cp <= hi) found = true;
      k += n + 1 + m;
    } else {
      if (cp == lo) found = true;
      k += n;
    }
  }
  return found != negate;
}

// Matches one pattern element at p[pi] against the character cp; returns the
// element's length, or 0 when it does not match.
std::size_t match_one(std::string_view p, std::size_t pi, std::uint32_t cp) {
  if (p[pi] == '?') return 1;
  if (p[pi] == '[') {
    std::size_t end = bracket_end(p, pi);
    if (end != std::string_view::npos) return in_set(p.substr(pi + 1, end - pi - 2), cp) ? end - pi : 0;
  }
  std::uint32_t pc = 0;
  std::size_t n = next_char(p, pi, pc);
  return pc == cp ? n : 0;
}

bool is_hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder entry: the name and whether it is a folder (symbolic links
// followed) and whether it is a real folder (not reached through a link).
struct Entry {
  std::string name;
  bool dir = false;
  bool real_dir = false;
};

// The entries of the folder `dir` ("" is the working directory) in byte
// order of their names; a folder that cannot be read has none.
std::vector<Entry> list_dir(const std::string& dir, bool need_kind) {
  std::vector<Entry> out;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{std::string(name)};
    if (need_kind) {
      if (e->d_type == DT_DIR) {
        entry.dir = entry.real_dir = true;
      } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
        const std::string full = path_join(dir, name);
        struct stat st {};
        entry.dir = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        entry.real_dir = entry.dir && ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

// Everything below `dir` except hidden names, each folder before its
// contents; only folders when dirs_only. Linked folders are not entered.
void walk(const std::string& dir, bool dirs_only, std::vector<std::string>& out) {
  for (const Entry& e : list_dir(dir, true)) {
    if (is_hidden(e.name)) continue;
    const std::string full = path_join(dir, e.name);
    if (!dirs_only || e.dir) out.push_back(full);
    if (e.real_dir) walk(full, dirs_only, out);
  }
}

bool lexists(const std::string& p) {
  struct stat st {};
  return !p.empty() && p.find('\0') == std::string::npos && ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

bool path_has_magic(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

bool path_fnmatch(std::string_view name, std::string_view p) {
  // Greedy match with one backtrack point: the last '*' seen.
  std::size_t ni = 0, pi = 0;
  std::size_t star_p = std::string_view::npos, star_n = 0;
  while (ni < name.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star_p = ++pi;
      star_n = ni;
      continue;
    }
    std::uint32_t cp = 0;
    std::size_t n = next_char(name, ni, cp);
    std::size_t m = pi < p.size() ? match_one(p, pi, cp) : 0;
    if (m != 0) {
      pi += m;
      ni += n;
    } else if (star_p != std::string_view::npos) {
      std::uint32_t skip = 0;
      star_n += next_char(name, star_n, skip);
      ni = star_n;
      pi = star_p;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::vector<std::string> path_glob(std::string_view pattern, bool recursive) {
  if (pattern.find('\0') != std::string_view::npos) return {};
  if (!path_has_magic(pattern)) {
    if (lexists(std::string(pattern))) return {std::string(pattern)};
    return {};
  }
  // The leading text up to the component holding the first wildcard is kept
  // as written.
  std::size_t magic = pattern.find_first_of("*?[");
  std::size_t comp_start = pattern.rfind(path_sep, magic);
  comp_start = comp_start == std::string_view::npos ? 0 : comp_start + 1;
  std::string base;
  if (comp_start > 0) {
    // The text before the component without its trailing separators, unless
    // it consists of separators only ("/").
    std::string_view head = pattern.substr(0, comp_start);
    std::size_t last = head.find_last_not_of(path_sep);
    base = std::string(last == std::string_view::npos ? head : head.substr(0, last + 1));
  }
  std::string_view rest = pattern.substr(comp_start);
  bool trailing = !rest.empty() && rest.back() == path_sep;
  std::vector<std::string_view> comps;
  for (std::size_t i = 0; i <= rest.size();) {
    std::size_t j = rest.find(path_sep, i);
    if (j == std::string_view::npos) j = rest.size();
    if (j > i) comps.push_back(rest.substr(i, j - i));
    i = j + 1;
  }

  std::vector<std::string> current{base};
  for (std::size_t c = 0; c < comps.size(); ++c) {
    const std::string_view comp = comps[c];
    const bool last = c + 1 == comps.size() && !trailing;
    std::vector<std::string> next;
    if (recursive && comp == "**") {
      for (const std::string& p : current) {
        if (last) {
          if (!p.empty()) next.push_back(path_join(p, ""));
        } else {
          if (is_dir(p)) next.push_back(p);
        }
        walk(p, !last, next);
      }
    } else if (path_has_magic(comp)) {
      const bool show_hidden = is_hidden(comp);
      for (const std::string& p : current) {
        for (const Entry& e : list_dir(p, !last)) {
          if (!show_hidden && is_hidden(e.name)) continue;
          if (!last && !e.dir) continue;
          if (path_fnmatch(e.name, comp)) next.push_back(path_join(p, e.name));
        }
      }
    } else {
      for (const std::string& p : current) {
        std::string full = path_join(p, comp);
        if (last ? lexists(full) : is_dir(full)) next.push_back(std::move(full));
      }
    }
    current = std::move(next);
    if (current.empty()) break;
  }
  if (trailing) {
    for (std::string& p : current)
      if (p.empty() || p.back() != path_sep) p.push_back(path_sep);
  }
  return current;
}

}  // namespace mylo

namespace mylo {

namespace {

std::vector<std::string_view> star_pieces(std::string_view p) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0;;) {
    std::size_t j = p.find('*', i);
    if (j == std::string_view::npos) {
      out.push_back(p.substr(i));
      return out;
    }
    out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
}

}  // namespace

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) {
    out.reserve(s.size() + (s.size() + 1) * to.size());
    for (char c : s) {
      out.append(to);
      out.push_back(c);
    }
    out.append(to);
    return out;
  }
  out.reserve(s.size());
  std::size_t i = 0;
  for (std::size_t j; (j = s.find(from, i)) != std::string_view::npos; i = j + from.size()) {
    out.append(s.substr(i, j - i));
    out.append(to);
  }
  out.append(s.substr(i));
  return out;
}

std::string path_pair(std::string_view path, std::string_view root, std::string_view colour_pattern,
                      std::string_view depth_pattern) {
  std::string prefix;
  if (!root.empty() && !path_isabs(colour_pattern)) prefix = path_join(root, "");
  if (prefix.empty() || path.substr(0, prefix.size()) != prefix) prefix.clear();
  std::string rest(path.substr(prefix.size()));
  const auto cp = star_pieces(colour_pattern);
  const auto dp = star_pieces(depth_pattern);
  for (std::size_t k = 0; k < cp.size() && k < dp.size(); ++k) {
    if (cp[k] == dp[k]) continue;  // also two empty pieces: no change
    rest = replace_all(rest, cp[k], dp[k]);
  }
  return prefix + rest;
}

}  // namespace mylo
