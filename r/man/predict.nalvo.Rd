\name{predict.nalvo}
\alias{predict.nalvo}
\title{Predictions of a nalvo Fit}
\description{
Drops new cases down a subtree, as \command{nalvo-predict} does and through the same
prediction library: each case's node, the outcome probabilities of that node's model, or the
deviance of its outcomes under it.
}
\usage{
\method{predict}{nalvo}(object, newdata, type = c("prob", "node", "deviance"),
        subtree = c("min", "1se"), fit = c("exact", "growing"), ...)
}
\arguments{
  \item{object}{a fit.}
  \item{newdata}{a data frame with the fit's covariates by name (factors by their levels); the
    outcomes are needed only for \code{type = "deviance"}.}
  \item{type}{probabilities (a matrix, one column per outcome), node numbers, or per-case
    deviance (minus the log-likelihood; \code{NA} where an outcome is unknown).}
  \item{subtree}{\code{"min"}, \code{"1se"} or a threshold; left out: the fit's selected
    subtree.}
  \item{fit}{the node fit that predicts: \code{"exact"}, each node's maximum-likelihood fit
    (an outcome constant in the node has the smoothed rate (ones + 1/2) / (n + 1); a node on
    the boundary mixes its fit with those smoothed rates, so no case has an infinite deviance),
    or \code{"growing"}, the fit that grew the tree, its deviance scored as cross-validation
    scores a held-out case. Left out: \command{nalvo-predict}'s default, the exact fit where
    the model file has it (version 2) and the growing fit otherwise.}
  \item{...}{not used.}
}
\details{
A case with a missing entry where the learning data had none, or a category they did not
have, stops at the internal node that splits on it; the attribute \code{stopped} marks those
cases.
}
\value{A matrix or vector with the attribute \code{node} or \code{stopped}: what
\command{nalvo-predict} writes for the same cases, \code{fit = "growing"} what
\command{nalvo-predict --fit growing} writes.}
\examples{
d <- read.csv(system.file("extdata", "data.csv", package = "nalvo"))
d$region <- factor(d$region)
fit <- nalvo(cbind(asthma, eczema, rhinitis) ~ age + income_band + region, data = d,
             repetitions = 2, threads = 2, progress = FALSE)
head(predict(fit, d))
table(predict(fit, d, type = "node", subtree = "1se"))
sum(predict(fit, d, type = "deviance"))
sum(predict(fit, d, type = "deviance", fit = "growing"))
}
