\name{read_nalvo}
\alias{read_nalvo}
\alias{write_nalvo}
\title{The Files of a Run: infor and infor.json}
\description{
\code{read_nalvo} reads the model file of a command-line run (and the report \file{infor}
beside it, when there) into a fit of the same class as \code{\link{nalvo}} returns.
\code{write_nalvo} writes a fit's report \file{infor} and model file \file{infor.json} into a
folder, byte for byte as the program writes them.
}
\usage{
read_nalvo(file = "infor.json")
write_nalvo(fit, dir = ".")
}
\arguments{
  \item{file}{the model file.}
  \item{fit}{a fit.}
  \item{dir}{the folder to write into (made when missing).}
}
\details{
A run of a plain data file carries no column names: its columns are named \code{V1},
\code{V2}, ... by position, and nominal categories are numbers.
}
\value{\code{read_nalvo}: a fit. \code{write_nalvo}: the two paths, invisibly.}
\examples{
d <- read.csv(system.file("extdata", "data.csv", package = "nalvo"))
d$region <- factor(d$region)
fit <- nalvo(cbind(asthma, eczema, rhinitis) ~ age + income_band + region, data = d,
             repetitions = 2, threads = 2, progress = FALSE)
dir <- tempfile()
write_nalvo(fit, dir)
again <- read_nalvo(file.path(dir, "infor.json"))
all.equal(again$cptable, fit$cptable)
unlink(dir, recursive = TRUE)
}
