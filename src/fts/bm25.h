#pragma once

// The relevance weight of full-text searches: BM25 with k1 = 1.2, b = 0.75
// and idf = ln(1 + (N - n + 0.5) / (n + 0.5)), where N is the number of
// documents, n the number holding the term, and document lengths count the
// tokens of the indexed field.

#include <xapian.h>

#include <string>

namespace ruvo::fts {

class Bm25Weight final : public Xapian::Weight {
 public:
  static constexpr double kK1 = 1.2;
  static constexpr double kB = 0.75;

  Bm25Weight();

  Bm25Weight* clone() const override;
  std::string name() const override;
  std::string serialise() const override;
  Bm25Weight* unserialise(const std::string& serialised) const override;
  void init(double factor) override;
  double get_sumpart(Xapian::termcount wdf, Xapian::termcount doclen,
                     Xapian::termcount uniqterms) const override;
  double get_maxpart() const override;
  double get_sumextra(Xapian::termcount doclen, Xapian::termcount uniqterms) const override;
  double get_maxextra() const override;

 private:
  double part(double wdf, double doclen) const;

  double idf_ = 0.0;
  double average_length_ = 1.0;
};

}  // namespace ruvo::fts
