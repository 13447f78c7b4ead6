# The time of nalvo() in R against the program on the same generated data set, and the
# report's bytes of both.
#   Rscript bench/compare.R PROGRAM_DIR [CASES] [THREADS] [ROUNDS]
# PROGRAM_DIR holds nalvo and nalvo-gen; the data set is the end-to-end benchmark's.
library(nalvo)
args <- commandArgs(trailingOnly = TRUE)
bin <- normalizePath(args[1])
cases <- if (length(args) >= 2) as.integer(args[2]) else 20000L
threads <- if (length(args) >= 3) as.integer(args[3]) else 4L
rounds <- if (length(args) >= 4) as.integer(args[4]) else 3L

work <- tempfile("nalvo-compare-")
dir.create(work)
on.exit(unlink(work, recursive = TRUE))
system2(file.path(bin, "nalvo-gen"),
        c("--cases", cases, "--outcomes", 3, "--continuous", 3, "--ordinal", 3, "--nominal", 2, "--levels", 5,
          "--categories", 5, "--ignored", 1, "--missing-rate", 0.02, "--depth", 3, "--seed", 2026, "--folds", 5,
          "--reps", 1, "--out", paste0(work, "/")), stdout = FALSE)

# The plain data file as a data frame: its codes say each column's kind, -9 is missing.
tokens <- scan(file.path(work, "data.txt"), quiet = TRUE)
n <- tokens[1]; k <- tokens[2]; q <- tokens[3]
codes <- tokens[4:(3 + k + q)]
rows <- matrix(tokens[-(1:(3 + k + q))], ncol = k + q, byrow = TRUE)
rows[rows == -9 & matrix(codes > 0, nrow(rows), k + q, byrow = TRUE)] <- NA
d <- as.data.frame(rows)
for (c in seq_along(codes)) {
  if (codes[c] == 2) d[[c]] <- ordered(d[[c]], levels = 0:max(d[[c]], na.rm = TRUE))
  if (codes[c] == 3) d[[c]] <- factor(d[[c]], levels = 0:max(d[[c]], na.rm = TRUE))
}
outcomes <- names(d)[codes < 0]
covariates <- names(d)[codes > 0]
formula <- stats::as.formula(paste0("cbind(", paste(outcomes, collapse = ", "), ") ~ ",
                                    paste(covariates, collapse = " + ")))

time_program <- function() {
  old <- setwd(work)
  on.exit(setwd(old))
  system.time(system2(file.path(bin, "nalvo"), c("--threads", threads), stdin = "answers.txt",
                      stdout = FALSE))[["elapsed"]]
}
time_r <- function() {
  system.time(fit <<- nalvo(formula, d, folds = 5, repetitions = 1, threads = threads, progress = FALSE))[["elapsed"]]
}
program <- r <- numeric(rounds)
for (i in seq_len(rounds)) {
  program[i] <- time_program()
  r[i] <- time_r()
}
write_nalvo(fit, file.path(work, "r"))
same <- identical(readBin(file.path(work, "infor"), "raw", 1e8), readBin(file.path(work, "r", "infor"), "raw", 1e8))
cat(sprintf("%d cases, %d threads, %d rounds: program %s s, nalvo() %s s (medians %.2f and %.2f, R/program %.3f); report identical: %s\n",
            cases, threads, rounds, paste(sprintf("%.2f", program), collapse = " "), paste(sprintf("%.2f", r), collapse = " "),
            median(program), median(r), median(r) / median(program), same))
