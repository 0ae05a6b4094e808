import { createContext, useContext, useMemo, useState, type ReactNode } from 'react'
import type { Keys } from './keys'

// The shared page state: one per window load, kept across navigation.
export interface PageState {
  loading: boolean
  error: string | null
  isSourceVendara: boolean
  isUserApiKeyConfigurationSet: boolean
  showUserApiKeyConfigurationModal: boolean
  apiKeys: Keys | null
}

export interface PageStore extends PageState {
  setLoading(loading: boolean): void
  setError(error: string | null): void
  setIsSourceVendara(value: boolean): void
  setIsUserApiKeyConfigurationSet(value: boolean): void
  setShowUserApiKeyConfigurationModal(value: boolean): void
  setApiKeys(keys: Keys | null): void
  // The own model source: whether one is configured, and its settings, together.
  setUserApiKeyConfiguration(isSet: boolean, keys: Keys | null): void
}

export const initialPageState: PageState = {
  loading: true,
  error: null,
  isSourceVendara: false,
  isUserApiKeyConfigurationSet: false,
  showUserApiKeyConfigurationModal: false,
  apiKeys: null,
}

const StoreContext = createContext<PageStore | null>(null)

export function PageStoreProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<PageState>(initialPageState)
  const store = useMemo<PageStore>(() => {
    const set = (part: Partial<PageState>) => setState((s) => ({ ...s, ...part }))
    return {
      ...state,
      setLoading: (loading) => set({ loading }),
      setError: (error) => set({ error }),
      setIsSourceVendara: (isSourceVendara) => set({ isSourceVendara }),
      setIsUserApiKeyConfigurationSet: (v) => set({ isUserApiKeyConfigurationSet: v }),
      setShowUserApiKeyConfigurationModal: (v) => set({ showUserApiKeyConfigurationModal: v }),
      setApiKeys: (apiKeys) => set({ apiKeys }),
      setUserApiKeyConfiguration: (isSet, apiKeys) =>
        set({ isUserApiKeyConfigurationSet: isSet, apiKeys }),
    }
  }, [state])
  return <StoreContext.Provider value={store}>{children}</StoreContext.Provider>
}

export function usePageStore(): PageStore {
  const store = useContext(StoreContext)
  if (!store) throw new Error('usePageStore outside PageStoreProvider')
  return store
}
