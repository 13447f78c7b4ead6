# The methods on the shapes a fit can take: a deep tree, the root alone, no cross-validation.

test_that("print, summary, plot and the rules work on every kind of subtree", {
  set.seed(5)
  n <- 1500
  # Values as data hold them, a few digits each: a rule's number sends every value of single
  # precision where the tree sends it (finer doubles are rounded to single precision first).
  d <- data.frame(x = round(runif(n), 4), g = factor(sample(c("a", "b", "c"), n, TRUE)), z = round(rnorm(n), 3))
  d$y1 <- as.integer(runif(n) < ifelse(d$x > 0.5, 0.8, 0.2))
  d$y2 <- as.integer(runif(n) < ifelse(d$g == "b", 0.7, 0.3))
  fit <- nalvo(cbind(y1, y2) ~ x + g + z, data = d, repetitions = 2, progress = FALSE)
  last <- nrow(fit$cptable)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (which in list("min", "1se", 1, last)) {
    s <- subtree(fit, which)
    expect_output(print(s), "0\\) root")
    expect_output(print(summary(s)), "Terminal nodes of the subtree")
    rules <- as.data.frame(s)
    expect_identical(rules$node, sort(s$selected$terminals))
    expect_equal(sum(rules$cases), n)
    # Each rule picks out exactly the cases predict sends to its node.
    node <- predict(s, d, type = "node")
    for (i in seq_len(nrow(rules))) expect_identical(which(rep_len(with(d, eval(parse(text = rules$rule[i]))), n)), which(node == rules$node[i]))
    expect_silent(plot(s))
  }
  expect_identical(as.data.frame(subtree(fit, last))$rule, "TRUE")
  expect_identical(plot(fit, "cv"), fit$cptable)
  expect_equal(unname(rowSums(predict(fit, d, type = "prob") > 0)), rep(2, n))
})
