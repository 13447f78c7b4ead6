\name{print.nalvo}
\alias{print.nalvo}
\alias{summary.nalvo}
\alias{print.summary.nalvo}
\alias{plot.nalvo}
\alias{as.data.frame.nalvo}
\title{Looking at a nalvo Fit}
\description{
\code{print} lists the selected subtree, one indented line per node with its cases, deviance
and outcome rates. \code{summary} gives the pruning sequence with the cross-validation
figures, both choices and how clear-cut they are, and the rules of the terminal nodes.
\code{plot} draws the selected subtree with each leaf's rates, or (\code{"cv"}) the
cross-validated mean deviance per threshold with its per-case standard error and the
one-standard-error line. \code{as.data.frame} gives the rules of the terminal nodes as R
conditions.
}
\usage{
\method{print}{nalvo}(x, digits = 2, ...)
\method{summary}{nalvo}(object, ...)
\method{plot}{nalvo}(x, which = c("tree", "cv"), ...)
\method{as.data.frame}{nalvo}(x, row.names = NULL, optional = FALSE, subtree = NULL, ...)
}
\arguments{
  \item{x, object}{a fit of \code{\link{nalvo}} or \code{\link{read_nalvo}}.}
  \item{digits}{decimals of the deviances.}
  \item{which}{the tree, or the cross-validation curve.}
  \item{row.names, optional}{as for \code{as.data.frame}.}
  \item{subtree}{\code{"min"}, \code{"1se"} or a threshold; \code{NULL}: the selected subtree.}
  \item{...}{further arguments (to \code{plot}: graphical parameters).}
}
\value{\code{as.data.frame}: one row per terminal node with \code{node}, \code{rule},
  \code{cases}, \code{deviance}, the observed rates and the model's probabilities (\code{p_}
  and the outcome). The others return their argument invisibly, \code{summary} an object
  printed by its own method.}
\examples{
d <- read.csv(system.file("extdata", "data.csv", package = "nalvo"))
d$region <- factor(d$region)
fit <- nalvo(cbind(asthma, eczema, rhinitis) ~ . - id, data = d, repetitions = 2,
             threads = 2, progress = FALSE)
print(fit)
summary(fit)
as.data.frame(fit, subtree = "1se")
plot(fit)
plot(fit, "cv")
}
