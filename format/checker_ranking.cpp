/*
 * Scores each member by a hash of the service, the backend and its own address, sorts by score and
 * keeps the front. Nothing else enters the order, so members that know the same set agree
 * whichever of them is `own`.
 */
#include "format/checker_ranking.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "base/bytes.h"
#include "base/hash.h"

namespace glanth {
namespace {

struct Scored {
  uint32_t score;
  std::string text;
  SocketAddress member;
};

Scored score(std::string_view service, std::string_view backend, const SocketAddress& member) {
  std::string text = member.to_string();
  const std::string hash = digest(Hash::Md5, fmt::format("{}/{}/{}", service, backend, text));
  return {ByteReader(hash).u32(), std::move(text), member};
}

bool ranks_before(const Scored& left, const Scored& right) {
  // The scores are swapped across the sides and the texts are not: the higher score comes first,
  // and of equal scores the lesser text.
  return std::tie(right.score, left.text) < std::tie(left.score, right.text);
}

}  // namespace

std::vector<SocketAddress> rank_checkers(std::string_view service, std::string_view backend,
                                         const SocketAddress& own,
                                         const std::set<SocketAddress>& candidates) {
  std::vector<Scored> ranking{score(service, backend, own)};
  for (const SocketAddress& candidate : candidates) {
    // `own` is in the list already, and a second entry could take two places.
    if (candidate != own) ranking.push_back(score(service, backend, candidate));
  }
  if (ranking.size() < kAssignedCheckers) return {};
  std::ranges::sort(ranking, ranks_before);
  ranking.resize(kAssignedCheckers);
  std::vector<SocketAddress> checkers;
  std::ranges::transform(ranking, std::back_inserter(checkers), &Scored::member);
  return checkers;
}

}  // namespace glanth
