# Bad input is an R error with one clear line, and R goes on.

small_frame <- function(n = 200) {
  set.seed(3)
  data.frame(a = rbinom(n, 1, 0.4), b = rbinom(n, 1, 0.6), x = runif(n), g = factor(sample(letters[1:3], n, TRUE)))
}

test_that("every bad input is an error that says what is wrong and where", {
  d <- small_frame()
  cases <- list(
    list(within(d, a[5] <- 2), "outcome a, row 5: found 2, expected 0 or 1"),
    list(within(d, b[c(3, 9)] <- NA), "2 rows have a missing outcome \\(in b\\)"),
    list(within(d, { a[1] <- NA; b[1:2] <- NA }), "2 rows have a missing outcome \\(in a, b\\)"),
    list(within(d, a <- factor(sample(c("x", "y", "z"), nrow(d), TRUE))), "outcome a: a factor of 3 levels"),
    list(within(d, a <- as.character(a)), "outcome a: expected 0/1 numbers, logicals or a two-level factor"),
    list(within(d, g <- factor(sample(paste0("L", 1:30), nrow(d), TRUE))), "column g: 30 levels; a nominal covariate can have at most 25"),
    list(within(d, g <- factor(c(NA, rep(paste0("L", 1:25), length.out = nrow(d) - 1)))),
         "column g: 25 levels and missing entries"),
    list(within(d, x <- as.Date("2020-01-01") + seq_along(x)), "column x: a covariate of class Date"),
    list(d[1:3, ], "5 folds of 3 cases leave fewer than 2 test cases per fold"))
  for (case in cases)
    expect_error(nalvo(cbind(a, b) ~ x + g, data = case[[1]], progress = FALSE), case[[2]])
  expect_error(nalvo(cbind(a, b) ~ 1, data = d, progress = FALSE), "no covariates")
  expect_error(nalvo(cbind(a, b) ~ ., data = d[c("a", "b")], progress = FALSE), "no covariates")
  expect_error(nalvo(cbind(a, zz) ~ x, data = d, progress = FALSE), "outcome zz is not a column of data")
  expect_error(nalvo(cbind(a, b) ~ log(x), data = d, progress = FALSE), "covariate log\\(x\\) is not a column")
  expect_error(nalvo(cbind(a, b) ~ x, data = d, folds = 0, progress = FALSE), "number of folds of cross validation must be at least 1")
  expect_s3_class(nalvo(cbind(a, b) ~ x, data = d, fit = "exact", progress = FALSE), "nalvo")
  expect_error(nalvo(cbind(a, b) ~ x, data = d, min_daughter = 0, progress = FALSE),
               "least number of cases in each daughter of a split must be at least 1, not 0")
  expect_error(nalvo(cbind(a, b) ~ x, data = d, min_daughter = 2.5, progress = FALSE), "min_daughter: expected a whole number")
  expect_error(nalvo(cbind(a, b) ~ x, data = d, fit = "newton", progress = FALSE), "should be one of")
  expect_error(nalvo(cbind(a, b) ~ x, data = d, repetitions = 1.5, progress = FALSE), "repetitions: expected a whole number")
  # R is still usable, and a good fit still gives its result.
  fit <- nalvo(cbind(a, b) ~ x + g, data = d, progress = FALSE)
  expect_s3_class(fit, "nalvo")
  expect_error(subtree(fit, 99), "threshold from 1 to")
  expect_error(predict(fit, d["x"]), "newdata has no column g")
  expect_error(predict(fit, within(d, g <- factor(rep("q", nrow(d))))), "level \"q\" is not one of the fit's levels")
})

test_that("a fit without cross-validation keeps the grown tree and refuses the rules", {
  d <- small_frame(400)
  fit <- nalvo(cbind(a, b) ~ x + g, data = d, repetitions = 0, progress = FALSE)
  expect_identical(fit$selected$rule, "grown")
  expect_true(all(is.na(fit$cptable$mean)))
  expect_error(subtree(fit, "min"), "repetitions = 0")
  expect_error(plot(fit, "cv"), "no cross-validation")
  expect_length(predict(fit, d, type = "node"), nrow(d))
})
