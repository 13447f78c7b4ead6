# The project's programs, when the tests run inside the project (NALVO_BIN: the folder that
# holds nalvo and nalvo-predict); the comparisons with them are skipped elsewhere.
program <- function(name) {
  bin <- Sys.getenv("NALVO_BIN")
  path <- file.path(bin, name)
  if (!nzchar(bin) || !file.exists(path)) skip(paste("no", name, "program (set NALVO_BIN)"))
  normalizePath(path)
}

example_csv <- function() {
  path <- system.file("extdata", "data.csv", package = "nalvo")
  if (!nzchar(path)) skip("no example data")
  path
}

# The README's data frame: region and income_band as factors of the codes they hold.
example_frame <- function() {
  d <- read.csv(example_csv())
  d$region <- factor(d$region, levels = 0:3, labels = c("north", "east", "south", "west"))
  d$income_band <- ordered(d$income_band, levels = 0:5)
  d
}

bytes <- function(path) readBin(path, "raw", file.size(path))

# Runs a program in dir; stops with its output when it fails.
run_in <- function(dir, exe, args) {
  old <- setwd(dir)
  on.exit(setwd(old))
  out <- system2(exe, args, stdout = TRUE, stderr = TRUE)
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) stop(exe, " failed: ", paste(out, collapse = "\n"))
  out
}

# The model file's nodes: every node's split, counts and fit, as text.
nodes_text <- function(model_file) {
  text <- rawToChar(if (is.raw(model_file)) model_file else charToRaw(model_file))
  from <- regexpr("\"nodes\": \\[", text)
  to <- regexpr("\"pruning\": \\[", text)
  substr(text, from, to - 1L)
}

# A data frame as the CSV the program reads: factors and logicals by their codes, NA empty.
write_codes_csv <- function(d, path) {
  coded <- lapply(d, function(x) {
    if (is.factor(x)) x <- as.integer(x) - 1L
    if (is.logical(x)) x <- as.integer(x)
    x
  })
  utils::write.csv(as.data.frame(coded), path, row.names = FALSE, na = "", quote = FALSE)
}
