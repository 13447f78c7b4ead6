# An interrupt stops the analysis within a node search and leaves R usable.

test_that("an interrupt ends a long analysis promptly", {
  skip_on_os("windows")
  skip_on_cran()
  set.seed(11)
  n <- 60000
  d <- data.frame(y1 = rbinom(n, 1, 0.5), y2 = rbinom(n, 1, 0.5), y3 = rbinom(n, 1, 0.5),
                  x1 = runif(n), x2 = runif(n), x3 = runif(n), x4 = runif(n))
  # A signal from outside, as a terminal's Ctrl-C sends it, once the run is well under way.
  # (The shell puts the pair in the background; R does not wait for it.)
  system(sprintf("(sleep 1.5; kill -INT %d) >/dev/null 2>&1 &", Sys.getpid()))
  start <- Sys.time()
  got <- tryCatch(nalvo(cbind(y1, y2, y3) ~ ., data = d, repetitions = 20, threads = 2, exhaustive = TRUE,
                        progress = FALSE),
                  interrupt = function(e) "interrupted")
  elapsed <- as.numeric(difftime(Sys.time(), start, units = "secs"))
  expect_identical(got, "interrupted")
  # The signal comes at 1.5 s; the run alone takes minutes.
  expect_gt(elapsed, 1)
  expect_lt(elapsed, 10)
  small <- d[1:500, ]
  expect_s3_class(nalvo(cbind(y1, y2, y3) ~ ., data = small, progress = FALSE), "nalvo")
})
