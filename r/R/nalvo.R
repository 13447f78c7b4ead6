# The analysis on a data frame: the formula's columns become the table the engine reads, every
# other column an ignored one, so that column numbers are the data frame's positions and the
# report is the one the program writes for the same data saved as CSV.

# Roles as the C++ side numbers them.
.role_code <- c(outcome = 0L, continuous = 1L, ordinal = 2L, nominal = 3L, ignored = 4L)
# The subset search carries at most this many categories.
.max_categories <- 25L

nalvo <- function(formula, data, folds = 5, repetitions = 1, seed = 13, threads = NULL,
                  fit = c("growing", "exact"), exhaustive = FALSE, progress = interactive(), min_daughter = 61) {
  fit <- match.arg(fit)
  if (!inherits(formula, "formula") || length(formula) != 3L)
    stop("formula: expected outcomes ~ covariates, e.g. cbind(asthma, eczema) ~ age + region", call. = FALSE)
  if (!is.data.frame(data)) stop("data: expected a data frame", call. = FALSE)
  source <- paste(deparse(substitute(data), width.cutoff = 500L)[1L])
  roles <- .formula_roles(formula, data)
  columns <- .table_columns(data, roles)
  threads <- if (is.null(threads)) 0L else .whole(threads, "threads")
  show <- if (isTRUE(progress)) .progress_display() else NULL
  if (!is.null(show)) on.exit(show$close())
  result <- .nalvo_analyse(columns$values, .role_code[columns$roles], names(data), source,
                           .whole(folds, "folds"), .whole(repetitions, "repetitions"), .whole(seed, "seed"),
                           threads, fit == "exact", .whole(min_daughter, "min_daughter"), isTRUE(exhaustive),
                           show$update)
  if (!is.null(show) && is.null(result$error)) show$done()
  if (!is.null(result$error)) stop(sub("^nalvo: ", "", result$error), call. = FALSE)
  for (w in result$warnings) message(sub("^nalvo: ", "", w))
  for (line in grep("No convergence", strsplit(result$output, "\n", fixed = TRUE)[[1L]], value = TRUE)) message(line)
  object <- .nalvo_object(result$model_file, result$report, columns$levels, columns$types, names(data),
                          model = result$model, handle = result$handle)
  object$call <- match.call()
  object$output <- result$output
  object
}

.whole <- function(x, what) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x != round(x) || abs(x) > .Machine$integer.max)
    stop(what, ": expected a whole number", call. = FALSE)
  as.integer(x)
}

# The role of every column of data: outcomes from the left side, covariates from the right
# (where `.` stands for every column the left side does not name), the rest ignored.
.formula_roles <- function(formula, data) {
  lhs <- formula[[2L]]
  outcomes <- if (is.call(lhs) && identical(lhs[[1L]], as.name("cbind"))) as.list(lhs)[-1L] else list(lhs)
  outcomes <- vapply(outcomes, function(e) {
    if (!is.name(e)) stop("the outcomes must be columns of data, not ", deparse(e), call. = FALSE)
    as.character(e)
  }, "")
  unknown <- setdiff(outcomes, names(data))
  if (length(unknown)) stop("outcome ", unknown[1L], " is not a column of data", call. = FALSE)
  others <- setdiff(names(data), outcomes)
  if (!length(others)) stop("no covariates: data has no column besides the outcomes", call. = FALSE)
  rhs <- terms(stats::as.formula(call("~", formula[[3L]])), data = data[others])
  if (attr(rhs, "response") != 0L || any(attr(rhs, "order") > 1L))
    stop("the covariates must be columns of data, joined by +", call. = FALSE)
  covariates <- attr(rhs, "term.labels")
  # A term that is not a plain column (log(age), say) has no column of its own.
  bad <- setdiff(gsub("^`|`$", "", covariates), names(data))
  if (length(bad)) stop("covariate ", bad[1L], " is not a column of data", call. = FALSE)
  covariates <- gsub("^`|`$", "", covariates)
  if (!length(covariates)) stop("no covariates: the right side of the formula names none", call. = FALSE)
  both <- intersect(outcomes, covariates)
  if (length(both)) stop("column ", both[1L], " is both an outcome and a covariate", call. = FALSE)
  roles <- rep("ignored", ncol(data))
  roles[names(data) %in% outcomes] <- "outcome"
  roles[names(data) %in% covariates] <- "covariate"
  roles
}

# Each column's values as the engine reads them (outcomes 0/1, ordered codes, category codes,
# NA where missing), its role by its R type, and the levels its codes stand for.
.table_columns <- function(data, roles) {
  n <- nrow(data)
  values <- vector("list", ncol(data))
  levels <- stats::setNames(vector("list", ncol(data)), names(data))
  types <- stats::setNames(rep(NA_character_, ncol(data)), names(data))
  out_na <- rep(FALSE, n)
  out_na_columns <- character()
  for (c in seq_along(data)) {
    x <- data[[c]]
    name <- names(data)[c]
    if (roles[c] == "outcome") {
      values[[c]] <- .outcome_values(x, name)
      if (anyNA(values[[c]])) {
        out_na <- out_na | is.na(values[[c]])
        out_na_columns <- c(out_na_columns, name)
      }
    } else if (roles[c] == "covariate") {
      if (is.ordered(x)) {
        roles[c] <- "ordinal"
        types[c] <- "ordered"
        levels[[c]] <- base::levels(x)
        values[[c]] <- as.numeric(unclass(x)) - 1
      } else if (is.factor(x) || is.character(x) || is.logical(x)) {
        roles[c] <- "nominal"
        types[c] <- if (is.logical(x)) "logical" else if (is.factor(x)) "factor" else "character"
        f <- if (is.logical(x)) factor(x, levels = c(FALSE, TRUE)) else if (is.factor(x)) x else factor(x)
        levels[[c]] <- base::levels(f)
        codes <- as.integer(unclass(f)) - 1L
        used <- if (all(is.na(codes))) 0L else max(codes, na.rm = TRUE) + 1L + anyNA(codes)
        if (length(levels[[c]]) > .max_categories || used > .max_categories)
          stop("column ", name, ": ", length(levels[[c]]), " levels",
               if (anyNA(codes)) " and missing entries (a category of their own)" else "",
               "; a nominal covariate can have at most ", .max_categories, " categories", call. = FALSE)
        values[[c]] <- as.numeric(codes)
      } else if (is.numeric(x) && is.null(dim(x)) && !inherits(x, c("Date", "POSIXt", "difftime"))) {
        roles[c] <- "continuous"
        types[c] <- "numeric"
        values[[c]] <- as.numeric(x)
        if (any(is.infinite(values[[c]])))
          stop("column ", name, ", row ", which(is.infinite(values[[c]]))[1L], ": an infinite value", call. = FALSE)
      } else {
        stop("column ", name, ": a covariate of class ", class(x)[1L],
             " (expected numbers, an ordered factor, a factor, characters or logicals)", call. = FALSE)
      }
    }
  }
  if (any(out_na))
    stop(sum(out_na), if (sum(out_na) == 1L) " row has" else " rows have",
         " a missing outcome (in ", paste(out_na_columns, collapse = ", "),
         "); outcomes cannot be missing: drop those rows first", call. = FALSE)
  list(values = values, roles = roles, levels = levels, types = types)
}

.outcome_values <- function(x, name) {
  if (is.logical(x)) return(as.numeric(x))
  if (is.factor(x)) {
    if (nlevels(x) != 2L)
      stop("outcome ", name, ": a factor of ", nlevels(x), " levels; an outcome needs two", call. = FALSE)
    return(as.numeric(unclass(x)) - 1)
  }
  if (!is.numeric(x) || !is.null(dim(x)))
    stop("outcome ", name, ": expected 0/1 numbers, logicals or a two-level factor, not ", class(x)[1L], call. = FALSE)
  bad <- which(!is.na(x) & x != 0 & x != 1)
  if (length(bad))
    stop("outcome ", name, ", row ", bad[1L], ": found ", format(x[bad[1L]]), ", expected 0 or 1", call. = FALSE)
  as.numeric(x)
}

# R's own progress bar over the folds, once cross-validation runs; before it a line with the
# nodes of the large tree.
.progress_display <- function() {
  bar <- NULL
  total <- 0
  growing <- FALSE
  list(
    update = function(nodes, folds_done, folds_total) {
      if (folds_total > 0 && folds_done > 0) {
        if (is.null(bar)) {
          if (growing) cat("\n")
          total <<- folds_total
          bar <<- txtProgressBar(min = 0, max = folds_total, style = 3)
        }
        setTxtProgressBar(bar, folds_done)
      } else if (nodes > 0) {
        growing <<- TRUE
        cat(sprintf("\rgrowing the tree: %d nodes", nodes))
      }
      utils::flush.console()
    },
    done = function() if (!is.null(bar)) setTxtProgressBar(bar, total),
    close = function() {
      if (!is.null(bar)) close(bar) else if (growing) cat("\n")
    })
}
