# The fit of a data frame against the program on the same data saved as CSV.

test_that("the README's example gives the program's report and model-file nodes", {
  nalvo_exe <- program("nalvo")
  dir <- withr_dir()
  file.copy(example_csv(), file.path(dir, "data.csv"))
  run_in(dir, nalvo_exe, c("--csv", "data.csv", "--outcomes", "asthma,eczema,rhinitis", "--ordinal", "income_band",
                           "--nominal", "region", "--ignore", "id", "--folds", "5", "--repetitions", "3"))
  d <- example_frame()
  for (threads in c(1, 3)) {
    fit <- nalvo(cbind(asthma, eczema, rhinitis) ~ age + income_band + region, data = d, folds = 5,
                 repetitions = 3, threads = threads, progress = FALSE)
    out <- file.path(dir, paste0("r", threads))
    write_nalvo(fit, out)
    expect_identical(bytes(file.path(out, "infor")), bytes(file.path(dir, "infor")))
    expect_identical(nodes_text(bytes(file.path(out, "infor.json"))), nodes_text(bytes(file.path(dir, "infor.json"))))
  }
  expect_equal(fit$choice, c(min = 2L, "1se" = 4L))
  expect_identical(fit$tree$split[1:3], c("age <= 49.9", "income_band <= \"3\"", "region %in% c(\"north\", \"south\")"))
  expect_identical(fit$tree$missing[1:3], c("left", "left", "right"))

  # The program's own run read back: the same tree, sequence and choices.
  cli <- read_nalvo(file.path(dir, "infor.json"))
  expect_s3_class(cli, "nalvo")
  expect_identical(cli$report, fit$report)
  expect_equal(cli$cptable, fit$cptable)
  expect_equal(cli$tree[c("node", "cases", "deviance", "left", "missing")], fit$tree[c("node", "cases", "deviance", "left", "missing")])
  expect_identical(cli$tree$split[3], "region %in% c(0, 2)")
})

test_that("the exact fit and the daughters' minimum reach the engine as the program's options do", {
  nalvo_exe <- program("nalvo")
  d <- example_frame()
  f <- cbind(asthma, eczema, rhinitis) ~ age + income_band + region
  default <- nalvo(f, data = d, repetitions = 2, progress = FALSE)
  expect_identical(default$run[c("fit", "min_daughter")], list(fit = "growing", min_daughter = 61L))
  cases <- list(list(r = list(fit = "exact"), cli = c("--fit", "exact"), run = list(fit = "exact", min_daughter = 61L)),
                list(r = list(min_daughter = 25), cli = c("--min-daughter", "25"),
                     run = list(fit = "growing", min_daughter = 25L)))
  for (case in cases) {
    dir <- withr_dir()
    file.copy(example_csv(), file.path(dir, "data.csv"))
    run_in(dir, nalvo_exe, c("--csv", "data.csv", "--outcomes", "asthma,eczema,rhinitis", "--ordinal", "income_band",
                             "--nominal", "region", "--ignore", "id", "--folds", "5", "--repetitions", "2", case$cli))
    fit <- do.call(nalvo, c(list(f, data = d, repetitions = 2, threads = 2, progress = FALSE), case$r))
    write_nalvo(fit, file.path(dir, "r"))
    expect_identical(bytes(file.path(dir, "r", "infor")), bytes(file.path(dir, "infor")))
    expect_identical(nodes_text(fit$model_file), nodes_text(bytes(file.path(dir, "infor.json"))))
    expect_identical(fit$run[c("fit", "min_daughter")], case$run)
    # The run read back says the same; the setting changed the tree.
    expect_identical(read_nalvo(file.path(dir, "infor.json"))$run[c("fit", "min_daughter")], case$run)
    expect_false(identical(fit$report, default$report))
  }
})

test_that("predict gives what nalvo-predict gives on the same cases, under either fit", {
  nalvo_exe <- program("nalvo")
  predict_exe <- program("nalvo-predict")
  dir <- withr_dir()
  file.copy(example_csv(), file.path(dir, "data.csv"))
  run_in(dir, nalvo_exe, c("--csv", "data.csv", "--outcomes", "asthma,eczema,rhinitis", "--ordinal", "income_band",
                           "--nominal", "region", "--ignore", "id", "--folds", "5", "--repetitions", "3"))
  # The same cases without their outcomes, for the program too.
  bare_csv <- read.csv(example_csv())[c("id", "age", "income_band", "region")]
  write.csv(bare_csv, file.path(dir, "bare.csv"), row.names = FALSE, na = "")
  d <- example_frame()
  fit <- nalvo(cbind(asthma, eczema, rhinitis) ~ age + income_band + region, data = d, repetitions = 3,
               progress = FALSE)
  cli <- read_nalvo(file.path(dir, "infor.json"))
  # The program's own run knows categories and levels by their codes.
  objects <- list(list(fit = fit, full = example_frame()), list(fit = cli, full = read.csv(example_csv())))
  cases <- expand.grid(rule = c("min", "1se"), fit = c("default", "exact", "growing"), data = c("data.csv", "bare.csv"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    options <- c("--model", "infor.json", "--rule", case$rule, if (case$fit != "default") c("--fit", case$fit),
                 "--csv", case$data, "--out", "p.csv")
    run_in(dir, predict_exe, options)
    p <- read.csv(file.path(dir, "p.csv"), colClasses = "character")
    node <- as.integer(ifelse(p$node == "", p$stopped_at, p$node))
    deviance <- ifelse(p$deviance == "", NA_character_, p$deviance)
    for (o in objects) {
      newdata <- if (case$data == "bare.csv") o$full[c("age", "income_band", "region")] else o$full
      args <- list(o$fit, newdata, subtree = case$rule)
      if (case$fit != "default") args$fit <- case$fit
      call <- function(type) do.call(predict, c(args, type = type))
      info <- paste(case$rule, case$fit, case$data)
      expect_identical(call("node"), structure(node, stopped = p$stopped_at != ""), info = info)
      probs <- call("prob")
      for (j in seq_along(o$fit$outcomes))
        expect_identical(sprintf("%.9g", probs[, j]), p[[paste0("p_", o$fit$outcomes[j])]], info = info)
      dev <- call("deviance")
      expect_identical(ifelse(is.na(dev), NA_character_, sprintf("%.9g", dev)), deviance, info = info)
    }
  }
  # The two fits give other probabilities; the default is the exact one.
  expect_false(identical(predict(fit, d, fit = "growing"), predict(fit, d)))
  expect_identical(predict(fit, d, fit = "exact"), predict(fit, d))
  expect_error(predict(fit, d, fit = "other"), "should be one of")
})

test_that("a saved fit predicts after it is loaded again", {
  d <- example_frame()
  fit <- nalvo(cbind(asthma, eczema, rhinitis) ~ age + income_band + region, data = d, repetitions = 2,
               progress = FALSE)
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(fit, file)
  again <- readRDS(file)
  expect_identical(predict(again, d), predict(fit, d))
  expect_identical(predict(again, d, type = "deviance", fit = "growing"), predict(fit, d, type = "deviance", fit = "growing"))
})

test_that("factors, ordered factors, logicals, characters and NA are the program's codes and missing entries", {
  nalvo_exe <- program("nalvo")
  set.seed(7)
  n <- 900
  grade <- sample(c("low", "mid", "high", NA), n, TRUE, prob = c(0.3, 0.3, 0.3, 0.1))
  colour <- sample(c("red", "green", "blue"), n, TRUE)
  smoker <- sample(c(TRUE, FALSE, NA), n, TRUE, prob = c(0.45, 0.45, 0.1))
  dose <- ifelse(runif(n) < 0.05, NA, round(runif(n, 0, 10), 2))
  p1 <- plogis(-1 + 0.3 * ifelse(is.na(dose), 5, dose) - 1.2 * (colour == "red"))
  y1 <- runif(n) < p1
  y2 <- runif(n) < plogis(-0.5 + 1.5 * (grade %in% "high") + 1 * y1 + 0.8 * (smoker %in% TRUE))
  d <- data.frame(id = seq_len(n), wheeze = y1, dose = dose,
                  grade = factor(grade, levels = c("low", "mid", "high"), ordered = TRUE),
                  colour = factor(colour, levels = c("red", "green", "blue", "violet")),
                  cough = factor(ifelse(y2, "yes", "no"), levels = c("no", "yes")),
                  smoker = smoker, stringsAsFactors = FALSE)
  d$city <- sample(c("Oslo", "Bergen", "Alta"), n, TRUE)
  dir <- withr_dir()
  # The program's codes: levels in level order, characters as factor() sorts them.
  coded <- d
  coded$city <- factor(coded$city)
  write_codes_csv(coded, file.path(dir, "mixed.csv"))
  run_in(dir, nalvo_exe, c("--csv", "mixed.csv", "--outcomes", "wheeze,cough", "--ordinal", "grade",
                           "--nominal", "colour,smoker,city", "--ignore", "id", "--folds", "4", "--repetitions", "2"))
  fit <- nalvo(cbind(wheeze, cough) ~ . - id, data = d, folds = 4, repetitions = 2, progress = FALSE)
  write_nalvo(fit, file.path(dir, "r"))
  expect_identical(bytes(file.path(dir, "r", "infor")), bytes(file.path(dir, "infor")))
  expect_identical(nodes_text(fit$model_file), nodes_text(bytes(file.path(dir, "infor.json"))))
  expect_identical(fit$columns$role, c("ignored", "outcome", "continuous", "ordinal", "nominal", "outcome",
                                       "nominal", "nominal"))
  expect_identical(fit$levels$city, c("Alta", "Bergen", "Oslo"))
  expect_identical(fit$levels$smoker, c("FALSE", "TRUE"))
  # Every split is an R condition that holds for the cases the tree sends left.
  internal <- which(!is.na(fit$tree$left))
  node_of <- predict(subtree(fit, 1), d, type = "node")
  expect_true(length(internal) > 0)
  root_left <- with(d, eval(parse(text = fit$tree$split[1])))
  goes <- fit$tree$missing[1]
  if (!is.na(goes)) root_left[is.na(root_left)] <- goes == "left"
  in_left <- vapply(node_of, function(u) { while (fit$tree$depth[u + 1] > 1) u <- fit$tree$parent[u + 1]; u == fit$tree$left[1] }, TRUE)
  expect_identical(root_left, in_left)
})

test_that("a run of a plain data file reads back with its columns by position", {
  nalvo_exe <- program("nalvo")
  dir <- withr_dir()
  # The CSV's twin in the plain format, as the program's --write-data makes it.
  run_in(dir, nalvo_exe, c("--csv", example_csv(), "--outcomes", "asthma,eczema,rhinitis", "--ordinal", "income_band",
                           "--nominal", "region", "--ignore", "id", "--write-data", "twin.txt", "--folds", "5",
                           "--repetitions", "2"))
  csv_run <- read_nalvo(file.path(dir, "infor.json"))
  code <- format(csv_run$run$missing_code)
  run_in(dir, nalvo_exe, c("--data", "twin.txt", "--missing", code, "--folds", "5", "--repetitions", "2"))
  plain <- read_nalvo(file.path(dir, "infor.json"))
  expect_identical(plain$outcomes, c("V2", "V4", "V7"))
  expect_identical(plain$tree$split[1:3], c("V3 <= 49.9", "V5 <= 3", "V6 %in% c(0, 2)"))
  expect_equal(plain$cptable, csv_run$cptable)
  twin <- read.table(file.path(dir, "twin.txt"), skip = 2, col.names = paste0("V", 1:7), na.strings = code)
  expect_identical(predict(plain, twin, type = "node"), predict(csv_run, read.csv(example_csv()), type = "node"))
})
