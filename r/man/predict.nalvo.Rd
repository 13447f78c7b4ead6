\name{predict.nalvo}
\alias{predict.nalvo}
\title{Predictions of a nalvo Fit}
\description{
Drops new cases down a subtree, as \command{nalvo-predict} does: each case's node, the
outcome probabilities of that node's model, or the deviance of its outcomes under it.
}
\usage{
\method{predict}{nalvo}(object, newdata, type = c("prob", "node", "deviance"),
        subtree = c("min", "1se"), ...)
}
\arguments{
  \item{object}{a fit.}
  \item{newdata}{a data frame with the fit's covariates by name (factors by their levels); the
    outcomes are needed only for \code{type = "deviance"}.}
  \item{type}{probabilities (a matrix, one column per outcome), node numbers, or per-case
    deviance (minus the log-likelihood; \code{NA} where an outcome is unknown).}
  \item{subtree}{\code{"min"}, \code{"1se"} or a threshold; left out: the fit's selected
    subtree.}
  \item{...}{not used.}
}
\details{
A case with a missing entry where the learning data had none, or a category they did not
have, stops at the internal node that splits on it; the attribute \code{stopped} marks those
cases.
}
\value{A matrix or vector with the attribute \code{node} or \code{stopped}.}
\examples{
d <- read.csv(system.file("extdata", "data.csv", package = "nalvo"))
d$region <- factor(d$region)
fit <- nalvo(cbind(asthma, eczema, rhinitis) ~ age + income_band + region, data = d,
             repetitions = 2, threads = 2, progress = FALSE)
head(predict(fit, d))
table(predict(fit, d, type = "node", subtree = "1se"))
sum(predict(fit, d, type = "deviance"))
}
