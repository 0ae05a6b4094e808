// The toast kinds the pages use: plain, success, info, error and loading.
export { toast } from 'sonner'
