// Least-squares interpolation of missing samples under an autoregressive model: the missing
// samples are chosen to minimise the energy of the model's prediction error over every term
// that involves them, looking back (forward error at the run and the `order` samples after
// it) and looking ahead (backward error at the run and the `order` samples before it). The
// normal equations are symmetric, positive definite and banded (half-bandwidth `order`);
// they are solved by a banded Cholesky factorisation.
#pragma once

#include <vector>

namespace quillmere::interpolation {

class LsInterpolator {
  public:
    // Runs of up to `maxCount` samples, models of order `order`; masked fills over spans of
    // up to `maxSpan` samples.
    LsInterpolator(int maxCount, int order, int maxSpan = 0);

    // signal[0 .. length) holds the run signal[start .. start + count) and the known
    // samples around it; only error terms lying wholly inside [0, length) are used, so the
    // edges of a recording need no special care. `a` holds order + 1 coefficients (a_0 = 1).
    // On success the run's samples are replaced and true is returned; when the system is
    // ill-conditioned (or the run is longer than maxCount) nothing is written. Never
    // allocates.
    bool interpolate(double* signal, int length, int start, int count, const double* a);

    // Runs that all begin at `start` and end anywhere up to start + count, solved from one
    // factorisation: the normal equations of a shorter run are the leading rows and columns
    // of the longest one's, its right-hand side the longest one's less the terms of the
    // samples after it. prepare() builds and factorises the longest run's system and returns
    // how many of its leading rows are well-conditioned (0 when none); solvePrepared() then
    // interpolates signal[start .. start + n) for n up to that, with the samples after it
    // as they are in `signal` then (until the next prepare() or interpolate()). Never
    // allocates.
    // Fills every sample of signal[0 .. length) whose `unknown` flag is set, at most
    // maxCount of them within a span of at most maxSpan, as one system: the known samples
    // between them stay as they are and tie the fill of each to its neighbours (a cluster
    // of clicks closer together than the model's reach). expectedErrorMasked() is
    // expectedError() for such a fill. As interpolate() otherwise.
    bool interpolateMasked(double* signal, int length, const unsigned char* unknown,
                           const double* a);
    double expectedErrorMasked(int length, const unsigned char* unknown, const double* a);

    int prepare(const double* signal, int length, int start, int count, const double* a);
    bool solvePrepared(double* signal, int n);

    // How far a fill of signal[start .. start + count) is expected to miss the samples it
    // replaces, in units of the model's excitation variance: the expected squared error
    // summed over the run when the signal follows the model. The normal matrix holds each
    // error term looking back and again looking ahead, so the fill error's covariance is
    // about twice its inverse times that variance, and this is twice its trace. Only the
    // known samples' positions matter, not their values. Returns a negative value when the system
    // is ill-conditioned. Never allocates; the prepared system, if any, is forgotten.
    double expectedError(int length, int start, int count, const double* a);
    // expectedError() (or expectedErrorMasked()) of the last successful interpolate() or
    // interpolateMasked(), from the factor it left: the same figure without building and
    // factorising the matrix again. Negative when no fill's factor is held.
    double expectedErrorOfLastFill();

  private:
    void addTerm(const double* signal, int first, int start, int count, const double* c,
                 bool matrix);
    void addKnownTerms(const double* signal, int first, int terms, int start, int count,
                       const double* c);
    void addKnown(int first, int start, int count, const double* c, double known);
    void addMaskedKnownTerms(const double* signal, int first, int terms,
                             const unsigned char* unknown, const double* c);
    void lagProducts(const double* a);
    void build(const double* signal, int length, int start, int count, const double* a);
    int buildMasked(const double* signal, int length, const unsigned char* unknown,
                    const double* a);
    void addMaskedTerm(const double* signal, int first, const unsigned char* unknown,
                       const double* c, bool matrix);
    int factorise(int count);
    void solve(int count, double* x) const;
    double inverseTrace(int count);

    int order_;
    int maxCount_;
    std::vector<double> band_;  // row i, column j <= i at band_[i * (order + 1) + i - j]
    std::vector<double> rhs_;
    std::vector<double> term_;      // one error term's coefficients, in position order
    std::vector<double> lag_;       // the normal matrix's entry for unknowns d positions apart
    std::vector<double> matrix_;    // the prepared system's normal matrix, before factorising
    std::vector<double> solution_;  // of a prepared system
    std::vector<double> inverse_;   // the band of the normal matrix's inverse, both sides of it
    std::vector<double> column_;    // a column of the factor
    int maxSpan_;
    std::vector<int> slot_;  // of a masked fill: each position's unknown, or -1
    int preparedStart_ = 0, preparedCount_ = 0, preparedRows_ = 0;
    int filledCount_ = 0;  // unknowns of the last fill whose factor band_ holds, or 0
};

}  // namespace quillmere::interpolation
