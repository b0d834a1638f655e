/*
 * Scores one query term in one document for Xapian. The constructor names the statistics wanted,
 * init() turns them into idf_ and average_length_, and part() uses both for the scores and for
 * their upper bound, so init() must run before any scoring.
 */
#include "fts/bm25.h"

#include <cmath>
#include <memory>

namespace ruvo::fts {

Bm25Weight::Bm25Weight() {
  need_stat(COLLECTION_SIZE);
  need_stat(TERMFREQ);
  need_stat(WDF);
  need_stat(DOC_LENGTH);
  need_stat(AVERAGE_LENGTH);
  need_stat(WDF_MAX);
  need_stat(DOC_LENGTH_MIN);
}

// Xapian takes ownership of the clones it asks for.
Bm25Weight* Bm25Weight::clone() const { return std::make_unique<Bm25Weight>().release(); }
std::string Bm25Weight::name() const { return "ruvo.Bm25Weight"; }
std::string Bm25Weight::serialise() const { return {}; }
Bm25Weight* Bm25Weight::unserialise(const std::string&) const {
  return std::make_unique<Bm25Weight>().release();
}

void Bm25Weight::init(double factor) {
  const double n_docs = static_cast<double>(get_collection_size());
  const double n_term = static_cast<double>(get_termfreq());
  // The 1 inside the logarithm keeps the weight positive even for a term found in every document:
  // with N = n = 10 it is ln(1 + 0.5 / 10.5), about 0.047, times factor.
  idf_ = factor * std::log(1.0 + (n_docs - n_term + 0.5) / (n_term + 0.5));
  const double avg = get_average_length();
  // An empty collection averages 0, which part() would divide by.
  average_length_ = avg > 0 ? avg : 1.0;
}

double Bm25Weight::part(double wdf, double doclen) const {
  if (wdf == 0) return 0.0;
  // At average length the norm is 1.2, so a wdf of 1 scores idf_ itself.
  const double norm = kK1 * (1 - kB + kB * doclen / average_length_);
  return idf_ * wdf * (kK1 + 1) / (wdf + norm);
}

double Bm25Weight::get_sumpart(Xapian::termcount wdf, Xapian::termcount doclen,
                               Xapian::termcount) const {
  return part(wdf, doclen);
}

// An upper bound: the largest wdf at the shortest length.
double Bm25Weight::get_maxpart() const {
  // Holds because part() grows with wdf and falls with length.
  return part(get_wdf_upper_bound(), get_doclength_lower_bound());
}

double Bm25Weight::get_sumextra(Xapian::termcount, Xapian::termcount) const { return 0.0; }
double Bm25Weight::get_maxextra() const { return 0.0; }

}  // namespace ruvo::fts
