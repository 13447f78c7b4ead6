\name{nalvo}
\alias{nalvo}
\title{A Classification Tree for Several Binary Outcomes}
\description{
Grows one tree for several 0/1 outcomes observed together on each case, prunes it by
cost-complexity pruning and cross-validates the pruning sequence. Each node is scored by the
maximised log-likelihood of a model with one main effect per outcome and one association
parameter on the number of pairs of outcomes that are both 1. The engine of the command-line
program \command{nalvo} runs in the R process: the report and the model file are those the
program writes for the same data.
}
\usage{
nalvo(formula, data, folds = 5, repetitions = 1, seed = 13, threads = NULL,
      fit = c("growing", "exact"), exhaustive = FALSE, progress = interactive(),
      min_daughter = 61)
}
\arguments{
  \item{formula}{outcomes on the left, as \code{cbind(asthma, eczema, rhinitis)} (or one
    column), covariates on the right joined by \code{+}; \code{.} stands for every column the
    left side does not name, and \code{- id} takes a column out. Every term is a column of
    \code{data}.}
  \item{data}{a data frame. Outcomes are 0/1 numbers, logicals or two-level factors (the second
    level is 1) and cannot be missing. A numeric covariate is continuous, an ordered factor
    ordinal, a factor, character or logical column nominal (levels as categories 0, 1, ... in
    level order, \code{FALSE} before \code{TRUE}; at most 25 categories, the missing entries
    counting as one). \code{NA} is a missing entry. Columns the formula does not use are ignored
    columns: the report numbers columns by their position in \code{data}.}
  \item{folds}{folds of cross-validation, 1 or more.}
  \item{repetitions}{repetitions of cross-validation, 0 or more (0 skips it).}
  \item{seed}{start of the random fold assignment, 0 to 54773.}
  \item{threads}{threads to use; \code{NULL}: \env{OMP_NUM_THREADS}, else every hardware thread.
    The result does not depend on it.}
  \item{fit}{the node fit that grows, prunes and cross-validates the tree: the iteration
    growing uses (the default, comparable with every earlier run), or the exact
    maximum-likelihood fit (\code{"exact"}, the program's \option{--fit exact}).}
  \item{exhaustive}{score every candidate split instead of skipping those whose bound shows
    they cannot win (the same tree).}
  \item{progress}{show R's progress bar while the tree grows and the folds run.}
  \item{min_daughter}{the least number of cases in each daughter of a split, 1 or more (the
    program's \option{--min-daughter}); a node of fewer cases is never split. Smaller values
    suit small studies.}
}
\details{
The analysis runs on threads of its own; an interrupt (Ctrl-C, Esc) stops it within one node
search and leaves R as it was. Warnings of the run come as messages; a run that cannot be made
is an error with the engine's text.

Covariate values are used in single precision, as the program reads them. A split's number is
the shortest decimal that reads back as the cut in single precision, so a split or rule sends
every value of no more digits where the tree sends it; a value of more digits than single
precision holds is compared after rounding, as in the tree.
}
\value{
An object of class \code{"nalvo"}, a list with
  \item{tree}{a data frame of the grown tree's nodes: \code{node}, \code{parent}, \code{depth},
    \code{left}, \code{right} (daughters, \code{NA} at a terminal node), \code{cases},
    \code{deviance} (minus the maximised log-likelihood), \code{var}, \code{split} (the
    condition of the left daughter in R terms, e.g. \code{age <= 49.9} or
    \code{region \%in\% c("north", "east")}), \code{missing} (the side missing entries go to,
    \code{NA} when the covariate had none) and one column of observed rates per outcome.}
  \item{cptable}{the pruning sequence: per \code{threshold} (from 1) its \code{alpha}, the
    number of \code{terminal_nodes}, the nodes \code{cut} there, and the cross-validated
    \code{mean}, \code{sd} over repetitions and per-case standard error \code{se}.}
  \item{choice}{the thresholds of the smallest mean (\code{min}) and of the
    one-standard-error rule (\code{1se}).}
  \item{models}{every node's fitted model: \code{kept}, \code{main_effects},
    \code{association}, \code{normaliser}, \code{probabilities}.}
  \item{selected}{the subtree print, plot, predict and the rules use (see \code{\link{subtree}}).}
  \item{report, model_file}{the texts of \file{infor} and \file{infor.json}
    (\code{\link{write_nalvo}}).}
  \item{outcomes, columns, levels, covariates, run, output, call}{what the fit was made from.}
  \item{handle}{the fitted run in the library's types, which \code{\link{predict.nalvo}} drops
    cases down (an external pointer; after \code{readRDS} it is read again from
    \code{model_file} when first needed).}
}
\seealso{\code{\link{predict.nalvo}}, \code{\link{subtree}}, \code{\link{print.nalvo}},
  \code{\link{read_nalvo}}, \code{\link{write_nalvo}}}
\examples{
d <- read.csv(system.file("extdata", "data.csv", package = "nalvo"))
d$region <- factor(d$region, labels = c("north", "east", "south", "west"))
d$income_band <- ordered(d$income_band)
fit <- nalvo(cbind(asthma, eczema, rhinitis) ~ age + income_band + region, data = d,
             repetitions = 2, threads = 2, progress = FALSE)
fit
fit$cptable
}
