# The "nalvo" object, built from the fitted run's lists the same way for a fit made here (the
# analysis's own) and for a command-line run read back (the model file through the library's
# reader): the tree with its splits in R terms, the pruning sequence with the cross-validation
# figures, both choices, every node's fitted model, and the handle predictions go through.

.nalvo_object <- function(model_file, report, levels = NULL, types = NULL, names = NULL, model = NULL,
                          handle = NULL, where = "model file") {
  if (is.null(model)) {
    read <- .nalvo_read_model(model_file, where)
    model <- read$model
    handle <- read$handle
  }
  m <- model
  cols <- m$columns
  if (is.null(names)) names <- ifelse(is.na(cols$name), paste0("V", cols$column), cols$name)
  if (is.null(levels)) levels <- stats::setNames(vector("list", length(names)), names)
  if (is.null(types)) types <- stats::setNames(rep(NA_character_, length(names)), names)
  outcome_cols <- cols$column[cols$role == "outcome"]
  outcomes <- names[outcome_cols]
  object <- list(
    outcomes = outcomes,
    columns = data.frame(column = cols$column, name = names, role = cols$role, type = unname(types),
                         stringsAsFactors = FALSE),
    levels = levels,
    covariates = m$covariates,
    raw = m,
    run = m$run,
    report = report,
    model_file = model_file,
    # The fitted run in the library's types, which predict() drops cases down; a saved object
    # reads it again from model_file when first asked.
    handle = handle)
  class(object) <- "nalvo"
  object$tree <- .tree_frame(object)
  object$cptable <- .cp_frame(object)
  object$choice <- c(min = m$cv$best_min, "1se" = m$cv$best_1se)
  object$models <- .models(object)
  object$selected <- .select(object, "min", quiet = TRUE)
  object
}

# A value of column `col` as R writes it: a level (quoted, TRUE/FALSE for logicals) or a number.
.value_text <- function(object, col, code) {
  lev <- object$levels[[col]]
  type <- object$columns$type[col]
  if (!is.null(lev) && code >= 0 && code < length(lev)) {
    v <- lev[code + 1L]
    if (identical(type, "logical")) return(v)
    return(encodeString(v, quote = "\""))
  }
  format(signif(code, 7), digits = 7)
}

.name_text <- function(object, col) {
  n <- object$columns$name[col]
  if (make.names(n) == n) n else paste0("`", n, "`")
}

# The condition a case meets to go to one side of node t, without the missing entries.
.condition <- function(object, t, side) {
  nd <- object$raw$nodes
  i <- t + 1L
  col <- nd$column[i]
  name <- .name_text(object, col)
  cov <- object$covariates[nd$covariate[i] + 1L, ]
  if (nd$kind[i] == "nominal") {
    cats <- if (side == "left") nd$left_categories[[i]] else nd$right_categories[[i]]
    if (!is.na(cov$missing_value)) cats <- setdiff(cats, cov$missing_value)
    if (!length(cats)) return(paste0("is.na(", name, ")"))
    vals <- vapply(cats, function(k) .value_text(object, col, k), "")
    return(paste0(name, " %in% ", if (length(vals) == 1L) vals else paste0("c(", paste(vals, collapse = ", "), ")")))
  }
  cut <- nd$cut[i]
  # Below every observed value only the missing entries (recoded under the minimum) go left.
  if (!cov$companion && !is.na(cov$missing_value) && cut <= cov$missing_value)
    return(if (side == "left") paste0("is.na(", name, ")") else paste0("!is.na(", name, ")"))
  lev <- object$levels[[col]]
  value <- if (!is.null(lev)) .value_text(object, col, floor(cut)) else nd$cut_text[i]
  paste(name, if (side == "left") "<=" else ">", value)
}

.side_rule <- function(object, t, side) {
  cond <- .condition(object, t, side)
  nd <- object$raw$nodes
  goes <- nd$missing_goes[t + 1L]
  if (!is.na(goes) && goes == side && !grepl("^is.na", cond))
    cond <- paste0("(", cond, " | is.na(", .name_text(object, nd$column[t + 1L]), "))")
  cond
}

.tree_frame <- function(object) {
  nd <- object$raw$nodes
  N <- length(nd$parent)
  node <- seq_len(N) - 1L
  internal <- !is.na(nd$left)
  split <- rep(NA_character_, N)
  var <- rep(NA_character_, N)
  for (t in node[internal]) {
    split[t + 1L] <- .condition(object, t, "left")
    var[t + 1L] <- object$columns$name[nd$column[t + 1L]]
  }
  rates <- nd$rates
  colnames(rates) <- object$outcomes
  df <- data.frame(node = node, parent = nd$parent, depth = nd$depth, left = nd$left, right = nd$right,
                   cases = nd$cases, deviance = nd$deviance, var = var, split = split,
                   missing = nd$missing_goes, stringsAsFactors = FALSE)
  cbind(df, as.data.frame(rates, optional = TRUE))
}

.cp_frame <- function(object) {
  p <- object$raw$pruning
  cv <- object$raw$cv
  A <- length(p$alpha)
  data.frame(threshold = seq_len(A), alpha = p$alpha,
             terminal_nodes = lengths(p$terminals),
             cut = vapply(p$cut, function(x) paste(x, collapse = " "), ""),
             mean = cv$mean, sd = cv$sd, se = cv$se, stringsAsFactors = FALSE)
}

.models <- function(object) {
  nd <- object$raw$nodes
  name <- function(m) {
    dimnames(m) <- list(as.character(seq_len(nrow(m)) - 1L), object$outcomes)
    m
  }
  list(kept = name(nd$kept), main_effects = name(nd$main_effects),
       association = stats::setNames(nd$association, seq_along(nd$association) - 1L),
       normaliser = stats::setNames(nd$normaliser, seq_along(nd$normaliser) - 1L),
       probabilities = name(nd$probabilities))
}

# The subtree a rule ("min", "1se") or a threshold (from 1, as the report counts) names; with
# no cross-validation a rule falls back to the grown tree only when quiet.
.select <- function(object, which, quiet = FALSE) {
  A <- nrow(object$cptable)
  if (is.character(which)) {
    rule <- match.arg(which, c("min", "1se"))
    k <- object$choice[[rule]]
    if (is.na(k)) {
      if (quiet) return(list(threshold = 0L, rule = "grown", terminals = .grown_terminals(object)))
      stop(if (object$run$repetitions %in% 0L) "the fit has no cross-validation (repetitions = 0)"
           else paste0("the fit has no ", if (rule == "1se") "one-standard-error" else "smallest-mean",
                       " choice"), "; give a threshold from 1 to ", A, call. = FALSE)
    }
    return(list(threshold = as.integer(k), rule = rule, terminals = object$raw$pruning$terminals[[k]]))
  }
  if (!is.numeric(which) || length(which) != 1L || is.na(which) || which != round(which) || which < 1 || which > A)
    stop("subtree: expected \"min\", \"1se\" or a threshold from 1 to ", A, call. = FALSE)
  list(threshold = as.integer(which), rule = "threshold", terminals = object$raw$pruning$terminals[[which]])
}

.grown_terminals <- function(object) object$tree$node[is.na(object$tree$left)]

.selection_text <- function(sel) {
  switch(sel$rule,
         min = paste0("threshold ", sel$threshold, " (smallest cross-validated mean)"),
         "1se" = paste0("threshold ", sel$threshold, " (one-standard-error rule)"),
         grown = "the grown tree (no cross-validation)",
         paste0("threshold ", sel$threshold))
}

# Nodes of the selected subtree: those above or at its terminal nodes.
.subtree_nodes <- function(object, terminals) {
  keep <- rep(FALSE, nrow(object$tree))
  for (t in terminals) {
    u <- t
    while (!is.na(u)) {
      keep[u + 1L] <- TRUE
      u <- object$tree$parent[u + 1L]
    }
  }
  object$tree$node[keep]
}

# The conditions from the root to node t, joined with &.
.rule <- function(object, t) {
  conds <- character()
  u <- t
  while (!is.na(object$tree$parent[u + 1L])) {
    p <- object$tree$parent[u + 1L]
    conds <- c(.side_rule(object, p, if (object$tree$left[p + 1L] == u) "left" else "right"), conds)
    u <- p
  }
  if (!length(conds)) "TRUE" else paste(conds, collapse = " & ")
}
