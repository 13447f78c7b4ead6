\name{subtree}
\alias{subtree}
\title{Choosing the Subtree of a nalvo Fit}
\description{
Selects the subtree that print, plot, predict and the rules use: the one of the smallest
cross-validated mean, the one the one-standard-error rule chooses (the fewest terminal nodes
among the thresholds whose mean is at most the smallest mean plus the per-case standard error
there), or the subtree at a threshold of the pruning sequence.
}
\usage{subtree(object, which = c("min", "1se"))}
\arguments{
  \item{object}{a fit.}
  \item{which}{\code{"min"}, \code{"1se"}, or a threshold from 1 (the report's \code{1th},
    \code{2th}, ...).}
}
\value{The fit with that subtree selected.}
\examples{
d <- read.csv(system.file("extdata", "data.csv", package = "nalvo"))
d$region <- factor(d$region)
fit <- nalvo(cbind(asthma, eczema, rhinitis) ~ age + income_band + region, data = d,
             repetitions = 2, threads = 2, progress = FALSE)
subtree(fit, "1se")
subtree(fit, 3)
}
